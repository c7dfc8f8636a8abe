"""Compares the hand-written stubs of the extension modules with stubs generated from the built
modules by pybind11-stubgen.

Usage: python scripts/compare_stubs.py <generated stub dir> <hand-written stub dir> <module>...

The hand-written stubs keep their own (often more precise) annotations; what must agree with
the built modules is everything a reader or an editor relies on: every public class, function,
method and property exists in both, each function has the same overloads with the same
parameter names, kinds and defaults, and every docstring reads exactly as at run time.
"""

from __future__ import annotations

import ast
import inspect
import sys
from dataclasses import dataclass, field
from pathlib import Path

# The special names a type checker or a reader needs from a stub. The other ones the modules
# define are binding machinery that type checkers take from `object` or do not need: equality
# and hashing (the records are unhashable values), the copy and pickle protocol, text forms.
CHECKED_SPECIAL_NAMES = {"__init__", "__enter__", "__exit__", "__array__", "__index__", "__int__", "__members__"}


@dataclass
class Entry:
    kind: str  # "class", "function", "attribute" (data attribute or property)
    docs: list[str | None] = field(default_factory=list)  # one per overload for functions
    signatures: list[tuple[tuple[str, str, bool], ...]] = field(default_factory=list)


def _doc(body: list[ast.stmt]) -> str | None:
    if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant):
        value = body[0].value.value
        return inspect.cleandoc(value) if isinstance(value, str) else None
    return None


def _signature(function: ast.FunctionDef) -> tuple[tuple[str, str, bool], ...]:
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [False] * (len(positional) - len(arguments.defaults)) + [True] * len(arguments.defaults)
    parameters = [(a.arg, "positional", d) for a, d in zip(positional, defaults)]
    if arguments.vararg:
        parameters.append((arguments.vararg.arg, "*args", False))
    parameters += [(a.arg, "keyword", d is not None) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    if arguments.kwarg:
        parameters.append((arguments.kwarg.arg, "**kwargs", False))
    return tuple(parameters)


def _decorators(function: ast.FunctionDef) -> set[str]:
    return {ast.unparse(d) for d in function.decorator_list}


def _collect(body: list[ast.stmt], prefix: str, entries: dict[str, Entry]) -> None:
    for node in body:
        if isinstance(node, ast.ClassDef):
            name = f"{prefix}{node.name}"
            entries[name] = Entry("class", [_doc(node.body)])
            _collect(node.body, name + ".", entries)
        elif isinstance(node, ast.FunctionDef):
            name = f"{prefix}{node.name}"
            decorators = _decorators(node)
            if any(d == "property" or d.endswith((".setter", ".deleter")) for d in decorators):
                if "property" in decorators:
                    entries[name] = Entry("attribute", [_doc(node.body)])
                continue
            entry = entries.setdefault(name, Entry("function"))
            entry.docs.append(_doc(node.body))
            entry.signatures.append(_signature(node))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            entries[f"{prefix}{node.target.id}"] = Entry("attribute", [None])
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) and body.index(node) > 0:
            # An attribute docstring: a string right after the annotated name.
            previous = body[body.index(node) - 1]
            if isinstance(previous, ast.AnnAssign) and isinstance(previous.target, ast.Name):
                entries[f"{prefix}{previous.target.id}"].docs = [inspect.cleandoc(str(node.value.value))]


def stub_entries(path: Path) -> dict[str, Entry]:
    tree = ast.parse(path.read_text(encoding="utf-8"))
    entries = {"": Entry("module", [_doc(tree.body)])}
    _collect(tree.body, "", entries)
    return entries


def _checked(name: str) -> bool:
    *owners, last = name.split(".")
    if any(owner.startswith("_") for owner in owners):
        return False  # a stub's private helper (a Protocol, say), not part of the module
    return not last.startswith("_") or last in CHECKED_SPECIAL_NAMES


def compare(generated: dict[str, Entry], written: dict[str, Entry], module: str) -> list[str]:
    problems = []
    for name in sorted(set(generated) | set(written)):
        if not _checked(name):
            continue
        where = f"{module}.{name}".rstrip(".")
        runtime, stub = generated.get(name), written.get(name)
        if runtime is None:
            problems.append(f"{where}: in the stub but not in the built module")
            continue
        if stub is None:
            problems.append(f"{where}: {runtime.kind} of the built module missing from the stub")
            continue
        if runtime.kind != stub.kind:
            problems.append(f"{where}: a {runtime.kind} at run time, a {stub.kind} in the stub")
            continue
        if runtime.kind == "function" and [[p[0] for p in s] for s in runtime.signatures] != [[p[0] for p in s] for s in stub.signatures]:
            problems.append(f"{where}: parameters {runtime.signatures} at run time, {stub.signatures} in the stub")
        elif runtime.kind == "function" and runtime.signatures != stub.signatures:
            problems.append(f"{where}: parameter kinds or defaults differ: {runtime.signatures} at run time, {stub.signatures} in the stub")
        if runtime.docs != stub.docs and not (runtime.kind == "attribute" and runtime.docs == [None]):
            problems.append(f"{where}: docstring {runtime.docs!r} at run time, {stub.docs!r} in the stub")
    return problems


def _stub_path(root: Path, module: str) -> Path:
    relative = Path(*module.split("."))
    package = root / relative / "__init__.pyi"
    return package if package.exists() else root / relative.with_suffix(".pyi")


def main(argv: list[str]) -> int:
    generated_root, written_root, modules = Path(argv[0]), Path(argv[1]), argv[2:]
    problems = []
    for module in modules:
        written_path = _stub_path(written_root, module)
        if not written_path.exists():
            problems.append(f"{module}: no stub at {written_path}")
            continue
        problems += compare(stub_entries(_stub_path(generated_root, module)), stub_entries(written_path), module)
    for problem in problems:
        print(problem)
    print(f"compare_stubs: {len(modules)} modules, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
