"""CNF/WCNF formulas, their DIMACS writers and the loaders."""

import gzip
import io

import pytest

from zelkor.formulas import CNF, WCNF
from zelkor.formulas.loaders import load_cnf, load_wcnf


def sample_cnf():
    cnf = CNF()
    cnf.add_comment("p1: 1,-1")
    cnf.add_comment("p2: 2,-2")
    cnf.add_clauses([[1, -2], [3, 2, -1]])
    cnf.add_clause([-3])
    cnf.add_clause([])
    cnf.set_minimum_vars(7)
    return cnf


def sample_wcnf():
    wcnf = WCNF()
    wcnf.add_comment("weighted")
    wcnf.add_clause([1, 2])
    wcnf.add_clause([-1], weight=3)
    wcnf.add_clauses([[-2, 3], [4]])
    wcnf.add_clause([-3, -4], weight=WCNF.INF_WEIGHT)
    wcnf.add_clause([-2], weight=5)
    wcnf.add_clause([-4, 1], 1)
    return wcnf


@pytest.mark.parametrize("name", ["f.cnf", "f.cnf.gz"])
def test_cnf_round_trip(tmp_path, name):
    cnf = sample_cnf()
    path = tmp_path / name
    cnf.write_dimacs_file(path)
    loaded = load_cnf(path, return_complete=True)
    assert loaded.clauses == cnf.clauses
    assert loaded.max_var() == 7
    assert loaded.comments == ["p1: 1,-1", "p2: 2,-2"]
    assert load_cnf(str(path)).comments == []


def test_cnf_text_puts_comments_before_problem_line_only():
    out = io.StringIO()
    sample_cnf().write_dimacs(out)
    assert out.getvalue() == ("c p1: 1,-1\nc p2: 2,-2\np cnf 7 4\n"
                              "1 -2 0\n3 2 -1 0\n-3 0\n0\n")


@pytest.mark.parametrize("name", ["f.wcnf", "f.wcnf.gz"])
def test_wcnf_round_trip(tmp_path, name):
    wcnf = sample_wcnf()
    path = tmp_path / name
    wcnf.write_dimacs_file(path)
    loaded = load_wcnf(path)
    assert loaded.hard_clauses == [[1, 2], [-2, 3], [4], [-3, -4]]
    assert loaded.soft_clauses == [(3, [-1]), (5, [-2]), (1, [-4, 1])]
    assert loaded.top_weight() == wcnf.top_weight() == 10
    assert loaded.max_var() == 4


def test_wcnf_header_marks_hard_clauses_by_top_weight():
    out = io.StringIO()
    sample_wcnf().write_dimacs(stream=out)
    lines = out.getvalue().splitlines()
    assert lines[:3] == ["c weighted", "p wcnf 4 7 10", "10 1 2 0"]
    assert "3 -1 0" in lines and "1 -4 1 0" in lines


def test_wcnf_loader_reads_format_without_problem_line(tmp_path):
    path = tmp_path / "new.wcnf"
    path.write_text("c comment\nh 1 2 0\n4 -1 0\nh -2\n 3 0\n2 -3 0\n")
    loaded = load_wcnf(path)
    assert loaded.hard_clauses == [[1, 2], [-2, 3]]
    assert loaded.soft_clauses == [(4, [-1]), (2, [-3])]


def test_cnf_loader_accepts_common_layouts(tmp_path):
    # clauses across lines, comments after the problem line, '%' end marker
    path = tmp_path / "x.cnf"
    path.write_text("c hi\np cnf 3 3\n1 2\n -3 0 c\nc late comment\n2 0 -1 3 0\n%\n0\n")
    with pytest.raises(ValueError):
        load_cnf(path)  # 'c' inside a clause line is not a literal
    path.write_text("c hi\np cnf 3 3\n1 2\n -3 0\nc late comment\n2 0 -1 3 0\n%\n0\n")
    assert load_cnf(path).clauses == [[1, 2, -3], [2], [-1, 3]]


def test_cnf_header_may_hold_any_text_but_clauses(tmp_path):
    # Parameter declarations, upper-case and indented comments, free text.
    path = tmp_path / "sut.orvane"
    path.write_text("c P1: 1,-1\ncP2: 2,-2\nC P3: 3,-3\n  c P4: 4,-4\n\n"
                    " P5: 5,-5\nnot a declaration\np cnf 5 2\n1 2 0\nC late\n-3 5 0\n")
    loaded = load_cnf(path, return_complete=True)
    assert loaded.clauses == [[1, 2], [-3, 5]] and loaded.max_var() == 5
    assert loaded.comments == ["P1: 1,-1", "P2: 2,-2", "P3: 3,-3", "P4: 4,-4"]


@pytest.mark.parametrize("loader, text, line", [
    (load_cnf, "p cnf 2 1\n1 x 0\n", 2),
    (load_cnf, "p cnf 2 1\n1 3 0\n", 2),
    (load_cnf, "p cnf 2 2\n1 2 0\n", 2),
    (load_cnf, "p cnf 2 1\n1 2\n", 2),
    (load_cnf, "c only a comment\n", 1),
    (load_cnf, "1 2 0\np cnf 2 1\n", 1),
    (load_cnf, "c header\n-1 2\np cnf 2 1\n", 2),
    (load_cnf, "p cnf 2 1\np cnf 2 1\n1 0\n", 2),
    (load_cnf, "p cnf two 1\n1 0\n", 1),
    (load_wcnf, "p wcnf 2 1 5\n0 1 0\n", 2),
    (load_wcnf, "p wcnf 2 1 5\nx 1 0\n", 2),
    (load_wcnf, "h 1 2 0\n3 1\n", 2),
    # more clauses than declared: the first one past the count stops the read
    (load_cnf, "p cnf 2 1\n1 0\n2 0\n" + "1 2 0\n" * 100, 3),
    (load_wcnf, "p wcnf 2 1 5\n5 1 0\n1 2 0\n" + "1 2 0\n" * 100, 3),
    # no formula at all
    (load_wcnf, "c nothing but a comment\n\n", 2),
    # A first line of NUL bytes (a comment) is no UTF-16 or UTF-32 text
    # where the line at fault is plain text.
    (load_cnf, "c\0\0\0\np cnf 2 2\n1 2 0\n", 3),
    (load_cnf, "c\0\0\0\np cnf 2 1\n1 2 \0 0\n", 3),
    (load_wcnf, "c\0\0\0\nh 1 2 0\nh 1 x 0\n", 3),
])
def test_malformed_files_name_file_and_line(tmp_path, loader, text, line):
    path = tmp_path / "bad.txt"
    path.write_text(text)
    with pytest.raises(ValueError, match=rf"^'.*bad\.txt', line {line}: "):
        loader(path)


# Numbers are ASCII digits with an optional sign: Python's own reading of
# "1_0" (10), "0_0" (0, which ends a clause) or digits of other scripts
# would read a formula other than the one written.
@pytest.mark.parametrize("token", ["1_0", "0_0", "\uff13", "\u0661"])
@pytest.mark.parametrize("loader, text, line, reason", [
    (load_cnf, "p cnf 9 2\n1 -2 0\n1 {} 0\n", 3, "not an integer: {!r}"),
    (load_cnf, "c x\np cnf {} 1\n1 0\n", 2, "not an integer: {!r}"),
    (load_wcnf, "p wcnf 9 2 20\n20 1 0\n1 {} 0\n", 3, "not an integer: {!r}"),
    (load_wcnf, "p wcnf 9 1 20\n{} 1 0\n", 2, "bad clause weight {!r}"),
    (load_wcnf, "p wcnf 9 1 {}\n2 1 0\n", 1, "not an integer: {!r}"),
    (load_wcnf, "h 1 2 0\nh {} 0\n", 2, "not an integer: {!r}"),
    # Before the problem line, such a line is still a clause out of place.
    (load_cnf, "{} 2 0\np cnf 9 1\n1 0\n", 1, "clause before the problem line"),
])
def test_numbers_other_than_ascii_digits_are_refused(tmp_path, loader, text, line, reason,
                                                     token):
    path = tmp_path / "f.txt"
    path.write_text(text.format(token))
    with pytest.raises(ValueError) as err:
        loader(path)
    assert str(err.value) == f"'{path}', line {line}: " + reason.format(token)


def test_numbers_with_sign_and_leading_zeros(tmp_path):
    path = tmp_path / "f.txt"
    path.write_text("p cnf +07 2\n+1 -02 0\n007 0\n")
    cnf = load_cnf(path)
    assert (cnf.clauses, cnf.max_var()) == ([[1, -2], [7]], 7)
    path.write_text("p wcnf 7 2 +20\n+20 1 -02 0\n03 007 0\n")
    wcnf = load_wcnf(path)
    assert (wcnf.hard_clauses, wcnf.soft_clauses) == ([[1, -2]], [(3, [7])])


# A "%" line ends the formula, as SATLIB files end in "%" and "0": a lone 0,
# blank lines and comments may follow it; a clause behind it is refused
# with its line, never dropped. Both loaders read the same.
@pytest.mark.parametrize("tail, refused", [
    ("%\n0\n", None),
    ("%\n0\n\n", None),
    ("  %  \n\nc done\n 0 \n\n", None),
    ("%", None),
    ("%\n-1 -2 0\n", (4, "clause after the '%' of line 3, which ends the formula")),
    ("%\n0\n\n-1 0\n", (6, "clause after the '%' of line 3")),
    ("%\n0\n0\n", (5, "clause after the '%' of line 3")),
    ("%\n0\np cnf 2 1\n", (5, "text after the '%' of line 3")),
])
@pytest.mark.parametrize("loader, head", [(load_cnf, "p cnf 2 1\n"),
                                          (load_wcnf, "p wcnf 2 1 5\n5 ")])
def test_percent_line_ends_the_formula(tmp_path, loader, head, tail, refused):
    path = tmp_path / "f.txt"
    path.write_text(head + "1 2 0\n" + tail)
    if refused is None:
        assert loader(path).clauses == [[1, 2]]
        return
    with pytest.raises(ValueError) as err:
        loader(path)
    assert str(err.value).startswith(f"'{path}', line {refused[0]}: {refused[1]}")


@pytest.mark.parametrize("loader, text, line, reason", [
    # A clause that the '%' cuts short.
    (load_cnf, "p cnf 2 1\n1 2\n%\n0\n", 3, "last clause is not terminated by 0"),
    (load_wcnf, "h 1 2\n%\n0\n", 2, "last clause is not terminated by 0"),
    # Before the problem line, '%' ends a formula that has none.
    (load_cnf, "c x\n%\n", 2, "no problem line"),
    (load_wcnf, "%\n0\n", 2, "neither a problem line nor a clause"),
])
def test_percent_line_ends_what_came_before(tmp_path, loader, text, line, reason):
    path = tmp_path / "f.txt"
    path.write_text(text)
    with pytest.raises(ValueError) as err:
        loader(path)
    assert str(err.value).startswith(f"'{path}', line {line}: {reason}")


# A byte-order mark at the start is read over; UTF-16 and UTF-32 text is
# said to be what it is, not read as a formula of odd lines.
@pytest.mark.parametrize("loader, text", [
    (load_cnf, "p cnf 2 2\n1 2 0\n-1 0\n"),
    (load_cnf, "c note\np cnf 2 2\n1 2 0\n-1 0\n"),
    (load_wcnf, "p wcnf 2 2 5\n5 1 2 0\n5 -1 0\n"),
    (load_wcnf, "c note\np wcnf 2 2 5\n5 1 2 0\n5 -1 0\n"),
    (load_wcnf, "h 1 2 0\nh -1 0\n"),
])
def test_encodings_of_a_formula(tmp_path, loader, text):
    path = tmp_path / "f.txt"
    path.write_bytes(b"\xef\xbb\xbf" + text.encode())
    assert loader(path).clauses == [[1, 2], [-1]]
    for encoding in ("utf-16", "utf-16-le", "utf-16-be", "utf-32"):
        path.write_bytes(text.encode(encoding))
        with pytest.raises(ValueError) as err:
            loader(path)
        assert str(err.value) == (f"'{path}', line 1: not UTF-8 text (NUL bytes, as UTF-16 "
                                  "and UTF-32 text has)")


def test_a_first_line_of_nul_bytes_is_a_comment_like_any_other(tmp_path):
    """It reads over, also where only UTF-8 text is read ahead of the problem
    line, and a line of other bytes after it is named as such at its line."""
    path = tmp_path / "f.cnf"
    path.write_bytes(b"c\0\0\0\np cnf 2 1\n1 2 0\n")
    assert load_cnf(path, utf8_only=True).clauses == [[1, 2]]
    path.write_bytes(b"c\0\0\0\nc caf\xe9\np cnf 2 1\n1 2 0\n")
    with pytest.raises(ValueError, match=r"^'.*f\.cnf', line 2: not UTF-8 text$"):
        load_cnf(path, utf8_only=True)


def test_empty_file_is_no_formula(tmp_path):
    path = tmp_path / "empty.wcnf"
    path.write_text("")
    for loader in (load_cnf, load_wcnf):
        with pytest.raises(ValueError, match=rf"^'{path}': "):
            loader(path)


def test_truncated_gzip_is_reported(tmp_path):
    path = tmp_path / "cut.cnf.gz"
    path.write_bytes(gzip.compress(b"p cnf 2 2\n1 2 0\n-1 -2 0\n" * 50)[:-12])
    with pytest.raises(ValueError, match="cut.cnf.gz"):
        load_cnf(path)


def test_gzip_data_past_the_stream_is_named(tmp_path):
    path = tmp_path / "f.cnf.gz"
    text = b"p cnf 2 2\n1 2 0\n-1 -2 0\n"
    # Streams one after the other read as one text, zeros after them are padding ...
    path.write_bytes(gzip.compress(text[:12]) + gzip.compress(text[12:]) + bytes(9))
    assert load_cnf(path).clauses == [[1, 2], [-1, -2]]
    # ... and other bytes are no gzip data.
    path.write_bytes(gzip.compress(text) + b"garbage\n")
    for loader in (load_cnf, load_wcnf):
        with pytest.raises(ValueError) as err:
            loader(path)
        assert str(err.value) == (f"'{path}': trailing data after the end of the gzip stream, "
                                  "whose text ends at line 3")


def test_variable_counter_is_shared_with_var_manager():
    cnf = CNF()
    cnf.add_clause([2, -5])
    assert cnf.var_manager.new_var() == 6
    assert cnf.new_var() == 7 and cnf.max_var() == 7
    cnf.var_manager.set_minimum_vars(3)
    assert cnf.max_var() == 7
    wcnf = WCNF()
    wcnf.set_minimum_vars(4)
    assert wcnf.extend_vars(3) == 7 and wcnf.num_vars == 7


@pytest.mark.parametrize("model, cost", [
    ([1, 2, 3, 4], 3 + 5),
    ([-1, -2, 3, -4], 0),
    ([1, -2, -3, 4], 3),
    ([-1], 5 + 1),  # undecided variables satisfy nothing
])
def test_cost_sums_weights_of_falsified_soft_clauses(model, cost):
    assert sample_wcnf().cost(model) == cost


@pytest.mark.parametrize("call", [
    lambda f: f.add_clause([1, 0]),
    lambda f: f.add_clause([1, 2.5]),
    lambda f: f.add_clause([1], weight=0),
    lambda f: f.add_clause([1], weight=1.5),
    lambda f: f.add_comment("two\nlines"),
    lambda f: f.extend_vars(-1),
])
def test_bad_input_is_rejected(call):
    with pytest.raises((ValueError, TypeError)):
        call(WCNF())


class SolverBackedWCNF(WCNF):
    """Hard clauses added one by one go to an attached solver instead."""

    def __init__(self, solver=None):
        self.solver = solver
        super().__init__()

    def add_clause(self, literals, weight=WCNF.INF_WEIGHT):
        if weight == WCNF.INF_WEIGHT and self.solver is not None:
            self.solver.append(literals)
        else:
            super().add_clause(literals, weight)


def test_subclass_can_reroute_single_hard_clauses():
    sink = []
    formula = SolverBackedWCNF(sink)
    formula.add_clause([1, 2])
    formula.add_clause([3], weight=1)
    formula.add_clauses([[-1, -2]])  # bulk clauses stay in the formula
    assert sink == [[1, 2]]
    assert formula.hard_clauses == [[-1, -2]]
    assert formula.soft_clauses == [(1, [3])]
