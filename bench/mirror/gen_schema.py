#!/usr/bin/env python3
"""Writes a large controller schema as GetClass answer files for orvsim:

    gen_schema.py FIXTURES OUT [--classes N] [--namespaces K]

FIXTURES is the directory of real GetClass answers (cimv2/, interop/); OUT gets one
subdirectory per namespace holding its share of the N answers (1,000 to 10,000 and more), and a scenario fragment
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
    if a.classes < a.namespaces or a.namespaces < 1:
        sys.exit("gen_schema: at least one class per namespace")
    width = max(4, len(str(a.classes)))
    total_bytes = 0
    made = 0
    fragment = []
    for n in range(a.namespaces):
        # The first namespaces take one more when the classes do not share out evenly.
        per_ns = a.classes // a.namespaces + (n < a.classes % a.namespaces)
        ns = ["root/cimv2", "root/interop"][n] if n < 2 else "root/nuvext%d" % n
        sub = ns.split("/")[-1]
        os.makedirs(os.path.join(a.out, sub), exist_ok=True)
        fragment.append("[cim.namespace]\nname = %s\nclasses = %s\n" % (ns, sub))
        for i in range(per_ns):
            t = templates[(made + i) % len(templates)]
            name = "NUV_Bench%d_%0*d" % (n, width, i)
            depth = i % 5
            head = '<CLASS NAME="%s"' % name
            if depth:
                head += ' SUPERCLASS="NUV_Bench%d_%0*d"' % (n, width, i - 1)
            text = CLASS_RE.sub(lambda m: head, t, count=1)
            with open(os.path.join(a.out, sub, name + ".xml"), "w", encoding="utf-8") as f:
                f.write(text)
            total_bytes += len(text.encode("utf-8"))
        made += per_ns
    with open(os.path.join(a.out, "namespaces.conf"), "w") as f:
        f.write("\n".join(fragment))
    print("gen_schema: %d classes in %d namespaces, %.1f MB" %
          (made, a.namespaces, total_bytes / 1e6))


if __name__ == "__main__":
    main()
