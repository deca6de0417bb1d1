"""The >>> examples of the stubs' docstrings and of pixmural.files run as written: the API page is
made from them, so an example that no longer holds is a wrong page."""

import ast
import doctest
from pathlib import Path

import numpy as np
import pytest

from pixmural import files, layers, tilepx, tiles

PACKAGE = Path(files.__file__).resolve().parent  # the stubs beside the modules, wherever installed


def docstrings_with_examples(stub):
    tree = ast.parse((PACKAGE / stub).read_text())
    for node in [tree, *tree.body]:
        if isinstance(node, (ast.Module, ast.FunctionDef, ast.ClassDef)):
            text = ast.get_docstring(node)
            if text and ">>>" in text:
                yield getattr(node, "name", "module"), text


CASES = [(stub, name, text) for stub in ("tilepx.pyi", "layers.pyi", "tiles.pyi", "files.py")
         for name, text in docstrings_with_examples(stub)]


@pytest.mark.parametrize("stub, name, text", CASES, ids=[f"{stub}:{name}" for stub, name, _ in CASES])
def test_the_examples_hold(stub, name, text):
    names = {"np": np, "files": files, "layers": layers, "tilepx": tilepx, "tiles": tiles}
    test = doctest.DocTestParser().get_doctest(text, names, f"{stub}:{name}", stub, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    result = runner.run(test, out=lambda report: pytest.fail(report, pytrace=False))
    assert result.attempted > 0
