"""Writes the HTML reference of the face_fit Python package (pydoc) into a folder.

Usage: python3 docs/python_reference.py OUT_DIR [VERSION]

Every public module of the package gets a page, OUT_DIR/face_fit.html first. A public
module, class, function or method without a docstring is an error (exit status 1), as a
missing comment is for the C reference. The package is imported from python/ beside this
folder; the shared library is not needed (the binding loads it on first use). In the source
tree the package may take its __version__ from the library: VERSION (the project's) stands
in for it when the library cannot be loaded.
"""

import inspect
import os
import pkgutil
import pydoc
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))

import face_fit  # noqa: E402


def public_modules():
    """The package and its submodules whose names do not start with an underscore."""
    names = [face_fit.__name__]
    for info in pkgutil.walk_packages(face_fit.__path__, face_fit.__name__ + "."):
        if not any(part.startswith("_") for part in info.name.split(".")):
            names.append(info.name)
    return names


def undocumented(module):
    """Qualified names of the public objects of module that have no docstring."""
    missing = [] if inspect.getdoc(module) else [module.__name__]
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in vars(module) if not n.startswith("_")]
    for name in names:
        obj = getattr(module, name)
        if not (inspect.isclass(obj) or inspect.isfunction(obj)):
            continue
        if getattr(obj, "__module__", None) != module.__name__:
            continue  # documented where it is defined
        where = module.__name__ + "." + name
        if not inspect.getdoc(obj):
            missing.append(where)
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if attr.startswith("_"):
                    continue
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if (inspect.isfunction(member) or isinstance(member, property)) and \
                        not inspect.getdoc(member):
                    missing.append(where + "." + attr)
    return missing


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: python_reference.py OUT_DIR [VERSION]\n")
        return 2
    out_dir = argv[1]
    try:
        face_fit.__version__
    except Exception:  # the source tree without a loadable library
        if len(argv) != 3:
            raise
        face_fit.__version__ = argv[2]
    os.makedirs(out_dir, exist_ok=True)
    missing = []
    for name in public_modules():
        module = __import__(name, fromlist=["_"])
        missing += undocumented(module)
        page = pydoc.html.page(pydoc.describe(module), pydoc.html.document(module, name))
        with open(os.path.join(out_dir, name + ".html"), "w", encoding="utf-8") as f:
            f.write(page)
    for name in missing:
        sys.stderr.write("python_reference.py: no docstring: %s\n" % name)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
