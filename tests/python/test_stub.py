"""The .pyi stub that editors read says what the module holds."""

import ast
import inspect
import os

import tvq


def stub_classes():
    with open(os.path.join(os.path.dirname(tvq.__file__), "__init__.pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def test_the_stub_names_every_public_class_and_method():
    classes = stub_classes()
    assert set(classes) == set(tvq.__all__)
    stubbed = {node.name: node for node in classes["Display"].body
               if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))}
    public = {name for name, _ in inspect.getmembers(tvq.Display, inspect.isfunction)
              if not name.startswith("_") or name in ("__aenter__", "__aexit__", "__init__")}
    assert set(stubbed) == public
    for name in public:
        runtime = inspect.signature(getattr(tvq.Display, name))
        stub = stubbed[name].args
        names = [a.arg for a in stub.posonlyargs + stub.args + stub.kwonlyargs]
        if stub.vararg:
            names.append(stub.vararg.arg)
        assert names == list(runtime.parameters), name
        assert isinstance(stubbed[name], ast.AsyncFunctionDef) == \
            inspect.iscoroutinefunction(getattr(tvq.Display, name)), name
