"""Every public name of the module has a docstring and a declaration in the type stub beside the module,
and the stub declares nothing the module lacks: the same members, of the same kinds (method, static
method, property), with the parameters the module's own signatures show."""

import ast
import enum
import inspect
import pathlib
import re

import pytest

import _quarvel as q

STUB = pathlib.Path(q.__file__).with_name("_quarvel.pyi")


def _stub_tree():
    return ast.parse(STUB.read_text())


def _declarations(body):
    """Name -> list of declaring nodes (several for overloads), of a module or class body."""
    found = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            found.setdefault(node.target.id, []).append(node)
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                found.setdefault(target.id, []).append(node)
    return found


def _decorators(function):
    return {d.id if isinstance(d, ast.Name) else d.attr for d in function.decorator_list}


def _public(names):
    return {name for name in names if not name.startswith("_")}


def _split_parameters(text):
    """The parameters of a signature text, split at the commas between them (not inside brackets)."""
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "[(<":
            depth += 1
        elif c in "])>":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current)
    return [p.strip() for p in parts]


def _runtime_signatures(name, routine):
    """(parameter name, has a default) lists of each overload, from the signature lines of the docstring."""
    pattern = re.compile(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> ", re.MULTILINE)
    signatures = []
    for parameters in pattern.findall(routine.__doc__ or ""):
        parsed = []
        for parameter in _split_parameters(parameters):
            parameter_name = parameter.split(":")[0].split("=")[0].strip()
            if parameter_name != "self":
                parsed.append((parameter_name, "=" in parameter))
        signatures.append(parsed)
    return signatures


def _stub_signatures(functions):
    signatures = []
    for function in functions:
        args = [a.arg for a in function.args.args if a.arg != "self"]
        with_default = set(args[len(args) - len(function.args.defaults):]) if function.args.defaults else set()
        signatures.append([(a, a in with_default) for a in args])
    return signatures


def _description(doc, name):
    """A docstring without pybind11's signature lines."""
    return "\n".join(line for line in doc.splitlines() if not re.match(r"^(?:\d+\. )?" + re.escape(name) + r"\(", line)
                     and line.strip() != "Overloaded function.")


def _check_routine(where, name, routine, declarations, is_static):
    doc = routine.__doc__ or ""
    description = _description(doc, name)
    assert description.strip(), f"{where}: no docstring beyond the signature"
    functions = [d for d in declarations if isinstance(d, ast.FunctionDef)]
    assert functions, f"{where}: declared in the stub, but not as a function"
    for function in functions:
        assert ("staticmethod" in _decorators(function)) == is_static, f"{where}: static in one, not the other"
    runtime = _runtime_signatures(name, routine)
    assert runtime == _stub_signatures(functions), f"{where}: parameters differ from the stub"
    for overload in runtime:
        for parameter, _ in overload:
            assert parameter in description, f"{where}: the docstring does not describe '{parameter}'"


# Made on the first iteration of any list, so absent until then: the stub declares no such attribute (a
# client naming it would fail before that) and types iteration as Iterator[Diagnostic] instead.
LAZY_MEMBERS = {"Diagnostic": {"DiagnosticIterator"}}


def _check_class(cls, declaration):
    stub_members = _declarations(declaration.body)
    if issubclass(cls, enum.Enum):
        assert set(stub_members) == set(cls.__members__), f"{cls.__qualname__}: members differ from the stub"
        return
    lazy = LAZY_MEMBERS.get(cls.__qualname__, set())
    assert not lazy & set(stub_members), f"{cls.__qualname__}: the stub declares a member made only on first use"
    runtime_members = _public(vars(cls)) - lazy
    assert runtime_members == _public(stub_members), f"{cls.__qualname__}: members differ from the stub"
    for name in _public(stub_members) | {n for n in stub_members if n.startswith("__")}:
        assert hasattr(cls, name), f"{cls.__qualname__}.{name} is declared in the stub only"
    for name in runtime_members:
        where = f"{cls.__qualname__}.{name}"
        member = vars(cls)[name]
        declarations = stub_members[name]
        if isinstance(member, property):
            assert member.__doc__, f"{where}: no docstring"
            assert all("property" in _decorators(d) or "setter" in _decorators(d) for d in declarations), \
                f"{where}: a property in the module but not in the stub"
            assert (member.fset is not None) == any("setter" in _decorators(d) for d in declarations), \
                f"{where}: writable in one, not the other"
        elif inspect.isclass(member):
            assert member.__doc__, f"{where}: no docstring"
            _check_class(member, declarations[0])
        else:
            is_static = isinstance(member, staticmethod)
            _check_routine(where, name, getattr(cls, name), declarations, is_static)


def test_every_public_name_has_a_docstring_and_a_stub_declaration():
    iter(q.DiagnosticList())  # makes the iterator class, which appears on first iteration and is left out
    stub = _declarations(_stub_tree().body)
    runtime = _public(vars(q))
    assert runtime == _public(stub)
    for name in runtime:
        value = getattr(q, name)
        declaration = stub[name][0]
        if inspect.isclass(value):
            assert isinstance(declaration, ast.ClassDef), name
            assert value.__doc__ and value.__doc__.strip(), f"{name}: no docstring"
            if not issubclass(value, BaseException):
                _check_class(value, declaration)
        elif callable(value):
            _check_routine(name, name, value, stub[name], is_static=False)
        else:
            # Constants: a str or an int cannot carry a docstring of its own; the stub types them.
            assert isinstance(declaration, ast.AnnAssign), name
            assert type(value).__name__ == declaration.annotation.id, name


def test_the_error_carries_what_the_stub_and_its_docstring_say():
    stub = _declarations(_stub_tree().body)
    declared = _public(_declarations(stub["Error"][0].body))
    with pytest.raises(q.Error) as raised:
        q.SemanticScene().to_qvb()
    assert _public(vars(raised.value)) == declared == {"code", "context", "diagnostic", "observed"}
    for attribute in declared:
        assert attribute in q.Error.__doc__
    assert "str(e) is the message" in q.Error.__doc__ and str(raised.value) == raised.value.diagnostic.message


def test_the_stub_is_valid_python_and_names_the_module():
    tree = _stub_tree()
    assert ast.get_docstring(tree) == q.__doc__
    compile(tree, str(STUB), "exec")
