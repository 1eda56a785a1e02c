"""Every native function of kern_tupls, kern_ts and kern_pool rejects
out-of-range values and bad handles with its module's error instead of
touching memory it does not own."""
import datetime
import itertools
import unittest

from orvane.sut import kern_tupls as kt
from orvane.sut import kern_ts as kts
from orvane.alg.ca.ipog import kern_pool as kp

OPEN = ([-1], [-1])


def suite(rows=((0, 1, 2),), active=False):
    ts = kts.newTestSuite([2, 3, 4], active)
    for row in rows:
        kts.addTestCase(ts, list(row))
    return ts


def pool():
    return kp.newTuplesPool([2, 3, 2, 2], 3, [0, 1, 2], 3)


# (name, call) -> each must raise the module's KernRangeError.
RANGE_CASES = {
    kt: [
        ("iterParamTuples strength above n", lambda: kt.iterParamTuples([2, 2], 3)),
        ("iterParamTuples negative strength", lambda: kt.iterParamTuples([2, 2], -1)),
        ("iterParamTuples domain 0", lambda: kt.iterParamTuples([2, 0], 1)),
        ("iterParamTuples start too short", lambda: kt.iterParamTuples([2, 2, 2], 2, False, [0])),
        ("iterParamTuples start out of range", lambda: kt.iterParamTuples([2, 2, 2], 2, False, [0, 3])),
        ("iterParamTuples start negative", lambda: kt.iterParamTuples([2, 2, 2], 2, False, [0, -2])),
        ("iterParamTuples end repeats", lambda: kt.iterParamTuples([2, 2, 2], 2, False, [-1], [1, 1])),
        ("iterParamTuples start after end", lambda: kt.iterParamTuples([2, 2, 2], 2, False, [1, 2], [0, 1])),
        ("iterValTuples parameter out of range", lambda: kt.iterValTuples([0, 3], [2, 2, 2])),
        ("iterValTuples start value out of range", lambda: kt.iterValTuples([0, 1], [2, 2], [0, 2])),
        ("iterValTuples end too long", lambda: kt.iterValTuples([0, 1], [2, 2], [-1], [0, 1, 0])),
        ("iterValTuples start after end", lambda: kt.iterValTuples([0, 1], [2, 2], [0, 1], [1, 0])),
        ("iterValTuples domain 0", lambda: kt.iterValTuples([0], [0])),
        ("iterChunkTuples strength above n", lambda: kt.iterChunkTuples([2, 2], 3, 1)),
        ("iterChunkTuples domain 0", lambda: kt.iterChunkTuples([2, 0], 1, 1)),
    ],
    kts: [
        ("newTestSuite domain 0", lambda: kts.newTestSuite([2, 0])),
        ("newTestSuite negative domain", lambda: kts.newTestSuite([-3])),
        ("addTestCase short row", lambda: kts.addTestCase(suite(), [0, 1])),
        ("addTestCase long row", lambda: kts.addTestCase(suite(), [0, 1, 2, 0])),
        ("addTestCase value out of range", lambda: kts.addTestCase(suite(), [0, 3, 0])),
        ("addTestCase value below -1", lambda: kts.addTestCase(suite(), [0, -2, 0])),
        ("fixParam parameter", lambda: kts.fixParam(suite(), 3, 0, 0)),
        ("fixParam value", lambda: kts.fixParam(suite(), 0, 2, 0)),
        ("fixParam unset value", lambda: kts.fixParam(suite(), 0, -1, 0)),
        ("fixParam test index", lambda: kts.fixParam(suite(), 0, 0, 1)),
        ("replaceTests start beyond size", lambda: kts.replaceTests(suite(), [], 2)),
        ("replaceTests negative start", lambda: kts.replaceTests(suite(), [], -1)),
        ("replaceTests bad row", lambda: kts.replaceTests(suite(), [[0, 0, 0], [0, 0]], 0)),
        ("isCovered empty tuple", lambda: kts.isCovered(suite(), [])),
        ("isCovered parameter", lambda: kts.isCovered(suite(), [(0, 0), (7, 0)])),
        ("isCovered value", lambda: kts.isCovered(suite(), [(2, 4)])),
        ("iterUncovTuples parameter", lambda: kts.iterUncovTuples(suite(), [0, 5], 2)),
        ("iterUncovTuples repeated parameter", lambda: kts.iterUncovTuples(suite(), [0, 0], 2)),
        ("iterUncovTuples strength above params", lambda: kts.iterUncovTuples(suite(), [0, 1], 3)),
        ("iterUncovTuples negative strength", lambda: kts.iterUncovTuples(suite(), [0, 1], -1)),
        ("iterUncovTuplesLazy strength 0", lambda: kts.iterUncovTuplesLazy(suite(), 0)),
        ("iterUncovTuplesLazy strength above n", lambda: kts.iterUncovTuplesLazy(suite(), 4)),
        ("iterUncovTuplesLazy start params short", lambda: kts.iterUncovTuplesLazy(suite(), 2, False, ([0], [0]))),
        ("iterUncovTuplesLazy start values short", lambda: kts.iterUncovTuplesLazy(suite(), 2, False, ([0, 1], [0]))),
        ("iterUncovTuplesLazy start value", lambda: kts.iterUncovTuplesLazy(suite(), 2, False, ([0, 1], [0, 3]))),
        ("iterUncovTuplesLazy end parameter", lambda: kts.iterUncovTuplesLazy(suite(), 2, False, OPEN, ([0, 9], [0, 0]))),
        ("iterUncovTuplesLazy start after end", lambda: kts.iterUncovTuplesLazy(suite(), 2, False, ([1, 2], [0, 0]), ([0, 1], [0, 0]))),
        ("iterUncovTuplesLazy start value after end", lambda: kts.iterUncovTuplesLazy(suite(), 2, False, ([0, 1], [1, 1]), ([0, 1], [0, 1]))),
        ("getTestSuite start", lambda: kts.getTestSuite(suite(), 2)),
        ("getTestSuite negative start", lambda: kts.getTestSuite(suite(), -1)),
        ("get index", lambda: kts.get(suite(), 1)),
        ("get negative index", lambda: kts.get(suite(), -1)),
        ("iterCandidateTests pair", lambda: kts.iterCandidateTests(suite(), [(1, 3)])),
    ],
    kp: [
        ("newTuplesPool p out of range", lambda: kp.newTuplesPool([2, 2], 2, [0], 2)),
        ("newTuplesPool p among previous", lambda: kp.newTuplesPool([2, 2], 2, [1], 1)),
        ("newTuplesPool previous repeated", lambda: kp.newTuplesPool([2, 2, 2], 2, [0, 0], 2)),
        ("newTuplesPool previous out of range", lambda: kp.newTuplesPool([2, 2], 2, [-1], 1)),
        ("newTuplesPool too few previous", lambda: kp.newTuplesPool([2, 2, 2], 3, [0], 2)),
        ("newTuplesPool strength 0", lambda: kp.newTuplesPool([2, 2], 0, [0], 1)),
        ("newTuplesPool domain 0", lambda: kp.newTuplesPool([2, 0], 2, [0], 1)),
        ("selectBestValue short row", lambda: kp.selectBestValue(pool(), [0, 0, 0], [0])),
        ("selectBestValue row value", lambda: kp.selectBestValue(pool(), [0, 3, 0, -1], [0])),
        ("selectBestValue candidate", lambda: kp.selectBestValue(pool(), [0, 0, 0, -1], [0, 2])),
        ("selectBestValue negative candidate", lambda: kp.selectBestValue(pool(), [0, 0, 0, -1], [-1])),
        ("removeTuples value", lambda: kp.removeTuples(pool(), [0, 0, 0, -1], 2)),
        ("removeTuples row", lambda: kp.removeTuples(pool(), [0, 0, 0, -1, 0], 0)),
        ("checkCoverage value", lambda: kp.checkCoverage(pool(), [0, 0, 0, -1], -1)),
        ("checkCoverage row value", lambda: kp.checkCoverage(pool(), [2, 0, 0, -1], 0)),
    ],
}

# Every function and iterator of each module that takes a handle first:
# (name, extra arguments).
HANDLE_FUNCTIONS = {
    kts: [("addTestCase", ([0, 0, 0],)), ("fixParam", (0, 0, 0)), ("replaceTests", ([], 0)),
          ("isCovered", ([(0, 0)],)), ("iterUncovTuples", ([0, 1], 2)),
          ("iterUncovTuplesLazy", (2,)), ("shrinkWindow", ()), ("setWindowStart", (0,)),
          ("deactivateWindow", ()), ("getTestSuite", ()), ("getNumCovered", ()),
          ("testSuiteSize", ()), ("showTestSuite", ()), ("get", (0,)),
          ("iterCandidateTests", ([(0, 0)],))],
    kp: [("selectBestValue", ([0, 0, 0, -1], [0])), ("numCovered", ()), ("numTuples", ()),
         ("isEmpty", ()), ("removeTuples", ([0, 0, 0, -1], 0)),
         ("checkCoverage", ([0, 0, 0, -1], 0)), ("iterTuples", ()), ("printCovMap", ())],
}


class TestOutOfRange(unittest.TestCase):

    def test_out_of_range_values_raise_the_module_error(self):
        for module, cases in RANGE_CASES.items():
            for name, call in cases:
                with self.subTest(module=module.__name__, case=name):
                    with self.assertRaises(module.KernRangeError) as cm:
                        call()
                    self.assertTrue(str(cm.exception).startswith("Unexpected error encountered: "))

    def test_rejected_calls_leave_the_suite_unchanged(self):
        ts = suite(rows=[(0, 1, 2), (1, 2, 3)])
        with self.assertRaises(kts.KernRangeError):
            kts.replaceTests(ts, [[0, 0, 0], [0, 9, 0]], 0)
        self.assertEqual([[0, 1, 2], [1, 2, 3]], kts.getTestSuite(ts))
        self.assertEqual((True, 1), kts.isCovered(ts, [(1, 2), (2, 3)]))

    def test_huge_counts_do_not_wrap(self):
        # C(19999, 4) sub-tuples would need petabytes: refused up front.
        with self.assertRaises(kp.KernOverflowError):
            kp.newTuplesPool([2] * 20000, 5, list(range(19999)), 19999)
        # Products of domain sizes beyond 64 bits still find the boundary
        # at the right place (the first value fastest).
        big = 10 ** 7
        bounds = list(itertools.islice(kt.iterChunkTuples([big] * 4, 4, 10), 1))
        self.assertEqual([{(0, 10), (1, 0), (2, 0), (3, 0)}], [set(b) for b in bounds])
        bounds = list(kt.iterChunkTuples([2 ** 40] * 3, 2, 2 ** 62))
        self.assertEqual(3, len(bounds))
        self.assertEqual({(0, 0), (1, 2 ** 22)}, set(bounds[0]))


class TestBadHandles(unittest.TestCase):

    def test_every_function_rejects_foreign_handles(self):
        own = {kts: suite, kp: pool}
        foreign = {kts: pool, kp: suite}
        for module, functions in HANDLE_FUNCTIONS.items():
            for name, extra in functions:
                fn = getattr(module, name)
                bad = [("None", None), ("other module's handle", foreign[module]()),
                       ("unrelated capsule", datetime.datetime_CAPI)]
                for what, handle in bad:
                    with self.subTest(module=module.__name__, function=name, handle=what):
                        with self.assertRaises(module.KernHandleError):
                            fn(handle, *extra)
                with self.subTest(module=module.__name__, function=name, handle="not a capsule"):
                    with self.assertRaises(TypeError):
                        fn(object(), *extra)
                # the right handle works
                fn(own[module](), *extra)


if __name__ == "__main__":
    unittest.main()
