"""Where the benchmark scripts find their models: the five shipped in
`models/` beside them, unless a script is given another folder.

A model named on a script's command line that is not there ends the script
with one error line and status 1, before anything runs.
"""
import argparse
import pathlib
import sys

MODELS = pathlib.Path(__file__).resolve().parent / "models"


def fail(message):
    """Ends the script with `SCRIPT: error: MESSAGE` and status 1."""
    sys.exit(f"{pathlib.Path(sys.argv[0]).name}: error: {message}")


def add_folder_option(parser):
    """The option `--folder`, where models named by their names are found."""
    parser.add_argument("--folder", type=pathlib.Path, default=MODELS,
                        help="folder of the models (default: benchmarks/models)")


def add_model_option(parser, default):
    """The option `--model`, one ACTS model by name or path (see `model_file`)."""
    parser.add_argument("--model", default=default,
                        help="a model by name (NAME.acts in the folder) or an ACTS file")


def add_python_option(parser):
    """The option `--python LABEL=INTERPRETER` (repeatable): the package of
    each interpreter runs in turn, such as another checkout's environment
    for figures before and after a change. See `interpreters`."""
    parser.add_argument("--python", action="append", default=[], type=_labelled,
                        metavar="LABEL=INTERPRETER",
                        help="interpreter whose orvane runs (default: this one)")


def interpreters(args):
    """The (label, interpreter) pairs of `--python`; unset: this interpreter,
    with an empty label."""
    return args.python or [("", sys.executable)]


def _labelled(text):
    label, sep, path = text.partition("=")
    if not sep or not label or not path:
        raise argparse.ArgumentTypeError(f"expected LABEL=INTERPRETER, not {text!r}")
    return label, path


def model_file(name, ext, folder=MODELS):
    """The file of a model: a bare NAME is `folder/NAME.ext`, anything with a
    folder or a suffix is a path as it stands."""
    name = str(name)
    path = pathlib.Path(name)
    if path.parent == pathlib.Path(".") and not path.suffix:
        path = pathlib.Path(folder) / f"{name}.{ext}"
    if not path.is_file():
        fail(f"model {name!r} not found: no file {path}")
    return path.resolve()


def folder_models(folder, formats):
    """Every model of `folder` in the given formats (`acts`, `orvane`), sorted."""
    folder = pathlib.Path(folder)
    if not folder.is_dir():
        fail(f"no model folder {folder}")
    models = sorted(m.resolve() for fmt in formats for m in folder.glob(f"*.{fmt}"))
    if not models:
        fail(f"no *.{' or *.'.join(formats)} model in {folder}")
    return models
