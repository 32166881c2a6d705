#!/usr/bin/env python3
"""Writes a large controller schema as GetClass answer files for orvsim:

    gen_schema.py FIXTURES OUT [--classes N] [--namespaces K]

FIXTURES is the directory of real GetClass answers (cimv2/, interop/); OUT gets one
subdirectory per namespace holding N/K answers each, and a scenario fragment
OUT/namespaces.conf naming them for orvsim ([cim.namespace] sections). The namespaces are
root/cimv2, root/interop, then root/nuvext2, root/nuvext3, ...

Every class is a copy of one of the real answers, taken in turn, renamed and hung into
an inheritance chain of up to five classes, so sizes and member mixes are those of the
real schema (a few kilobytes to over forty)."""
import argparse
import os
import re
import sys

CLASS_RE = re.compile(r'<CLASS NAME="([^"]+)"( SUPERCLASS="([^"]+)")?')


def load_templates(fixtures):
    texts = []
    for sub in ("cimv2", "interop"):
        d = os.path.join(fixtures, sub)
        for name in sorted(os.listdir(d)):
            if name.endswith(".xml"):
                with open(os.path.join(d, name), encoding="utf-8") as f:
                    texts.append(f.read())
    if not texts:
        sys.exit("gen_schema: no GetClass answers under " + fixtures)
    return texts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fixtures")
    ap.add_argument("out")
    ap.add_argument("--classes", type=int, default=1000)
    ap.add_argument("--namespaces", type=int, default=4)
    a = ap.parse_args()
    templates = load_templates(a.fixtures)
    per_ns = a.classes // a.namespaces
    total_bytes = 0
    fragment = []
    for n in range(a.namespaces):
        ns = ["root/cimv2", "root/interop"][n] if n < 2 else "root/nuvext%d" % n
        sub = ns.split("/")[-1]
        os.makedirs(os.path.join(a.out, sub), exist_ok=True)
        fragment.append("[cim.namespace]\nname = %s\nclasses = %s\n" % (ns, sub))
        for i in range(per_ns):
            t = templates[(n * per_ns + i) % len(templates)]
            name = "NUV_Bench%d_%04d" % (n, i)
            depth = i % 5
            head = '<CLASS NAME="%s"' % name
            if depth:
                head += ' SUPERCLASS="NUV_Bench%d_%04d"' % (n, i - 1)
            text = CLASS_RE.sub(lambda m: head, t, count=1)
            with open(os.path.join(a.out, sub, name + ".xml"), "w", encoding="utf-8") as f:
                f.write(text)
            total_bytes += len(text.encode("utf-8"))
    with open(os.path.join(a.out, "namespaces.conf"), "w") as f:
        f.write("\n".join(fragment))
    print("gen_schema: %d classes in %d namespaces, %.1f MB" %
          (per_ns * a.namespaces, a.namespaces, total_bytes / 1e6))


if __name__ == "__main__":
    main()
