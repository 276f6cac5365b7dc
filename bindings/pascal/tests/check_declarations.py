#!/usr/bin/env python3
"""check_declarations.py TOBLIX_PAS TOBLIX_H: exit 1 unless the unit declares
each of the header's 26 functions with the header's argument types in its
interface, and imports each (ImportedNAME, under the function's own name)
with the same types, stdcall on Windows and cdecl elsewhere, from the library."""
import re
import sys

PASCAL = {"int32_t": "LongInt", "const char*": "PAnsiChar", "char*": "PAnsiChar", "int32_t*": "PLongInt",
          "uint8_t*": "PByte", "const uint8_t*": "PByte"}
DIRECTIVES = "{$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external ToblixLibrary name '%s';"


def header(path):
    found = {}
    text = open(path).read()
    for name, params in re.findall(r"TOBLIX_API\s+int32_t\s+TOBLIX_CALL\s+(\w+)\s*\(([^)]*)\)", text):
        types = [re.sub(r"\s+", " ", p.strip()).rsplit(" ", 1)[0].replace(" *", "*") for p in params.split(",")]
        found[name] = [PASCAL[t] for t in types]
    return found


def types_of(params):
    types = []
    for group in params.split(";"):
        names, kind = group.split(":")
        types += [kind.strip()] * len(names.split(","))
    return types


def unit(path, names):
    declared, imported, problems = {}, {}, []
    interface, implementation = open(path).read().split("\nimplementation\n")
    for name, params, result in re.findall(r"function (\w+)\(([^)]*)\):\s*(\w+);", interface):
        if name in names:
            declared[name] = types_of(params)
            if result != "LongInt":
                problems.append(f"{name}: returns {result}")
    for name, params, result, rest in re.findall(
            r"function Imported(\w+)\(([^)]*)\):\s*(\w+);\s*(\{\$IFDEF MSWINDOWS\}[^\n]*)", implementation):
        imported[name] = types_of(params)
        if result != "LongInt" or rest.strip() != DIRECTIVES % name:
            problems.append(f"Imported{name}: returns {result}, directives {rest.strip()!r}")
    return declared, imported, problems


def main(pas, h):
    expected = header(h)
    declared, imported, problems = unit(pas, set(expected))
    for name in sorted(set(declared) | set(imported) | set(expected)):
        if not declared.get(name) == imported.get(name) == expected.get(name):
            problems.append(f"{name}: unit {declared.get(name)}, imported {imported.get(name)}, "
                            f"header {expected.get(name)}")
    for problem in problems:
        print("declaration differs:", problem)
    print(f"{len(expected)} functions in the header, {len(declared)} declared in the unit")
    return 1 if problems or len(expected) != 26 else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
