"""The .pyi stub that editors read says what the module holds."""

import ast
import inspect
import os

import tvq


def stub_tree():
    with open(os.path.join(os.path.dirname(tvq.__file__), "__init__.pyi"), encoding="utf-8") as f:
        return ast.parse(f.read())


def stubbed_names(tree):
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
    return names


def stubbed_methods(tree, class_name):
    node = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == class_name)
    return {n.name: n for n in node.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))
            and not any(isinstance(d, ast.Name) and d.id == "property" for d in n.decorator_list)}


def argument_names(node):
    stub = node.args
    names = [a.arg for a in stub.posonlyargs + stub.args + stub.kwonlyargs]
    if stub.vararg:
        names.append(stub.vararg.arg)
    if stub.kwarg:
        names.append(stub.kwarg.arg)
    return names


def public_methods(cls, dunders):
    return {name for name, _ in inspect.getmembers(cls, inspect.isfunction)
            if not name.startswith("_") or name in dunders}


def test_the_stub_names_everything_the_package_exports():
    assert stubbed_names(stub_tree()) - {"_Progress", "_Path"} == set(tvq.__all__)


def test_the_stub_has_every_method_with_its_arguments():
    tree = stub_tree()
    for cls, dunders in [(tvq.Display, ("__aenter__", "__aexit__", "__init__")),
                         (tvq.BlockingDisplay, ("__enter__", "__exit__", "__init__"))]:
        stubbed = stubbed_methods(tree, cls.__name__)
        public = public_methods(cls, dunders)
        assert set(stubbed) == public, cls.__name__
        for name in public:
            runtime = inspect.signature(getattr(cls, name))
            assert argument_names(stubbed[name]) == list(runtime.parameters), name
            assert isinstance(stubbed[name], ast.AsyncFunctionDef) == \
                inspect.iscoroutinefunction(getattr(cls, name)), name


def test_the_blocking_form_has_every_request_of_display():
    requests = public_methods(tvq.Display, ()) - {"close"}
    assert requests <= public_methods(tvq.BlockingDisplay, ())
