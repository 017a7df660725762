#!/usr/bin/env python3
"""Generates resources/canon/books.json and resources/canon/versification/vulgate.json.

Verse counts come from the public test data beside the repository:
  - the 66 books: SWORD's KJV versification (canon/json/sword-kjv.json);
  - the deuterocanon: Paratext's English versification (canon/json/paratext-eng.json),
    falling back to its original versification (paratext-org.json) for a book English lacks.
The Vulgate rules are built from libpalaso's vul.vrs (Vulgate to original numbering) composed with
the inverse of eng.vrs (English to original numbering), so that they land on the canon's own (KJV)
numbering. libpalaso is MIT licensed; see resources/canon/LICENSE.libpalaso.

Usage: tools/generate_canon.py [--testdata DIR] [--check]
  --check  compares the generated files with the ones in the repository instead of writing them.
"""

import argparse
import json
import os
import re
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_TESTDATA = os.path.join(os.path.dirname(REPO), "shared", "testdata")

# Display name and short name of every book, in canonical order. Ids are USFM codes.
PROTESTANT = [
    ("GEN", "Genesis", "Gen"), ("EXO", "Exodus", "Exod"), ("LEV", "Leviticus", "Lev"),
    ("NUM", "Numbers", "Num"), ("DEU", "Deuteronomy", "Deut"), ("JOS", "Joshua", "Josh"),
    ("JDG", "Judges", "Judg"), ("RUT", "Ruth", "Ruth"), ("1SA", "1 Samuel", "1 Sam"),
    ("2SA", "2 Samuel", "2 Sam"), ("1KI", "1 Kings", "1 Kgs"), ("2KI", "2 Kings", "2 Kgs"),
    ("1CH", "1 Chronicles", "1 Chr"), ("2CH", "2 Chronicles", "2 Chr"), ("EZR", "Ezra", "Ezra"),
    ("NEH", "Nehemiah", "Neh"), ("EST", "Esther", "Esth"), ("JOB", "Job", "Job"),
    ("PSA", "Psalms", "Ps"), ("PRO", "Proverbs", "Prov"), ("ECC", "Ecclesiastes", "Eccl"),
    ("SNG", "Song of Solomon", "Song"), ("ISA", "Isaiah", "Isa"), ("JER", "Jeremiah", "Jer"),
    ("LAM", "Lamentations", "Lam"), ("EZK", "Ezekiel", "Ezek"), ("DAN", "Daniel", "Dan"),
    ("HOS", "Hosea", "Hos"), ("JOL", "Joel", "Joel"), ("AMO", "Amos", "Amos"),
    ("OBA", "Obadiah", "Obad"), ("JON", "Jonah", "Jonah"), ("MIC", "Micah", "Mic"),
    ("NAM", "Nahum", "Nah"), ("HAB", "Habakkuk", "Hab"), ("ZEP", "Zephaniah", "Zeph"),
    ("HAG", "Haggai", "Hag"), ("ZEC", "Zechariah", "Zech"), ("MAL", "Malachi", "Mal"),
    ("MAT", "Matthew", "Matt"), ("MRK", "Mark", "Mark"), ("LUK", "Luke", "Luke"),
    ("JHN", "John", "John"), ("ACT", "Acts", "Acts"), ("ROM", "Romans", "Rom"),
    ("1CO", "1 Corinthians", "1 Cor"), ("2CO", "2 Corinthians", "2 Cor"), ("GAL", "Galatians", "Gal"),
    ("EPH", "Ephesians", "Eph"), ("PHP", "Philippians", "Phil"), ("COL", "Colossians", "Col"),
    ("1TH", "1 Thessalonians", "1 Thess"), ("2TH", "2 Thessalonians", "2 Thess"),
    ("1TI", "1 Timothy", "1 Tim"), ("2TI", "2 Timothy", "2 Tim"), ("TIT", "Titus", "Titus"),
    ("PHM", "Philemon", "Phlm"), ("HEB", "Hebrews", "Heb"), ("JAS", "James", "Jas"),
    ("1PE", "1 Peter", "1 Pet"), ("2PE", "2 Peter", "2 Pet"), ("1JN", "1 John", "1 John"),
    ("2JN", "2 John", "2 John"), ("3JN", "3 John", "3 John"), ("JUD", "Jude", "Jude"),
    ("REV", "Revelation", "Rev"),
]

# The deuterocanonical books that the public catalogue's EPUBs carry, in USFM book-number order,
# with their OSIS names (SWORD does not list DAG; DanGr follows the OSIS naming of EsthGr).
DEUTEROCANON = [
    ("TOB", "Tob", "Tobit", "Tob"), ("JDT", "Jdt", "Judith", "Jdt"),
    ("ESG", "EsthGr", "Esther (Greek)", "Esth Gr"), ("WIS", "Wis", "Wisdom of Solomon", "Wis"),
    ("SIR", "Sir", "Sirach", "Sir"), ("BAR", "Bar", "Baruch", "Bar"),
    ("LJE", "EpJer", "Letter of Jeremiah", "Ep Jer"), ("S3Y", "PrAzar", "Song of the Three Young Men", "Sg Three"),
    ("SUS", "Sus", "Susanna", "Sus"), ("BEL", "Bel", "Bel and the Dragon", "Bel"),
    ("1MA", "1Macc", "1 Maccabees", "1 Macc"), ("2MA", "2Macc", "2 Maccabees", "2 Macc"),
    ("3MA", "3Macc", "3 Maccabees", "3 Macc"), ("4MA", "4Macc", "4 Maccabees", "4 Macc"),
    ("1ES", "1Esd", "1 Esdras", "1 Esd"), ("2ES", "2Esd", "2 Esdras", "2 Esd"),
    ("MAN", "PrMan", "Prayer of Manasseh", "Pr Man"), ("PS2", "AddPs", "Psalm 151", "Ps 151"),
    ("DAG", "DanGr", "Daniel (Greek)", "Dan Gr"),
]


def load(testdata, name):
    with open(os.path.join(testdata, "canon", "json", name), encoding="utf-8") as f:
        return {b["usfm"]: b for b in json.load(f)["books"]}


def build_books(testdata):
    kjv = load(testdata, "sword-kjv.json")
    eng = load(testdata, "paratext-eng.json")
    org = load(testdata, "paratext-org.json")
    books = []
    order = 0
    for book_id, name, short in PROTESTANT:
        source = kjv[book_id]
        order += 1
        testament = "OT" if order <= 39 else "NT"
        books.append(book(book_id, source["osis"], name, short, testament, order, source["verses"]))
    for book_id, osis, name, short in DEUTEROCANON:
        source = eng.get(book_id) or org[book_id]
        order += 1
        books.append(book(book_id, osis, name, short, "DC", order, source["verses"]))
    return books


def book(book_id, osis, name, short, testament, order, verses):
    return {"id": book_id, "osis": osis, "name": name, "shortName": short, "testament": testament,
            "defaultOrder": order, "chapters": len(verses), "versesPerChapter": list(verses)}


def books_text(books):
    lines = [json.dumps(b, ensure_ascii=False, separators=(", ", ": ")) for b in books]
    return '{\n  "books": [\n    ' + ",\n    ".join(lines) + "\n  ]\n}\n"


# ---------------------------------------------------------------- versification

REF = re.compile(r"^([0-9A-Z]{3}) (\d+):(\d+)(?:-(\d+))?$")


class Vrs:
    """The book lines (verse counts) and verse mappings of one .vrs file."""

    def __init__(self, path):
        self.counts = {}
        self.mappings = []  # (book, chapter, verse) -> (book, chapter, verse), in file order
        self.skipped = []  # lines that name verse parts (1:1a) or are malformed (3:52-23 = 1:30-31)
        with open(path, encoding="utf-8") as f:
            for raw in f:
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                if "=" in line:
                    left, right = (part.strip() for part in line.split("=", 1))
                    self.add_mapping(left, right, raw)
                else:
                    parts = line.split()
                    self.counts[parts[0]] = [int(p.split(":")[1]) for p in parts[1:]]

    def add_mapping(self, left, right, raw):
        a, b = REF.match(left), REF.match(right)
        if not a or not b:
            self.skipped.append(raw.strip())
            return
        a_first = int(a.group(3))
        a_last = int(a.group(4) or a_first)
        b_first = int(b.group(3))
        b_last = int(b.group(4) or b_first)
        if a_last < a_first or a_last - a_first != b_last - b_first:
            self.skipped.append(raw.strip())
            return
        for i in range(a_last - a_first + 1):
            self.mappings.append(((a.group(1), int(a.group(2)), a_first + i),
                                  (b.group(1), int(b.group(2)), b_first + i)))


# DAG (Greek Daniel) is a book of its own in the canon, so neither its own Vulgate block (which also
# holds the source's typos) nor eng.vrs's redirection of Susanna and Bel into DAG 13-14 applies.
SEPARATE_BOOKS = {"DAG"}


def vulgate_rules(testdata, canon_ids):
    vrs_dir = os.path.join(testdata, "canon", "paratext-vrs")
    vul = Vrs(os.path.join(vrs_dir, "vul.vrs"))
    eng = Vrs(os.path.join(vrs_dir, "eng.vrs"))

    # Original numbering back to English (KJV) numbering: the inverse of eng.vrs.
    org_to_eng = {}
    for eng_ref, org_ref in eng.mappings:
        if eng_ref[0] not in SEPARATE_BOOKS:
            org_to_eng.setdefault(org_ref, []).append(eng_ref)

    def to_canon(org_ref):
        targets = org_to_eng.get(org_ref, [org_ref])
        return next((t for t in targets if t[2] >= 1), targets[0])

    # A book whose mappings name verses its own verse counts lack contradicts itself: vul.vrs counts
    # Jonah as the Hebrew does (1:16, 2:11) but maps it as the English does. Its counts win.
    contradicted = {a[0] for a, _ in vul.mappings
                    if a[0] in vul.counts and (a[1] > len(vul.counts[a[0]]) or a[2] > vul.counts[a[0]][a[1] - 1])}

    # Books the canon lacks (EZA, 5EZ, LAO…) are neither mapped from nor mapped to.
    vul_to_org = {}
    for vul_ref, org_ref in vul.mappings:
        if vul_ref[0] in SEPARATE_BOOKS or vul_ref[0] in contradicted or vul_ref[0] not in canon_ids:
            continue
        if to_canon(org_ref)[0] not in canon_ids:
            continue
        vul_to_org.setdefault(vul_ref, []).append(org_ref)

    # Every native verse with its canonical images, the preferred one first: a superscription
    # (verse 0) is taken only when the verse has no other image.
    images = {}
    native_refs = set(ref for ref in vul_to_org if ref[2] >= 1)  # a few mappings name verses past the book line
    for book_id, counts in vul.counts.items():
        if book_id in canon_ids:
            native_refs.update((book_id, chapter, verse)
                               for chapter, last in enumerate(counts, start=1) for verse in range(1, last + 1))
    for ref in native_refs:
        targets = [to_canon(o) for o in vul_to_org.get(ref, [ref])]
        targets.sort(key=lambda t: t[2] < 1)  # stable: keeps file order otherwise
        unique = []
        for t in targets:
            if t not in unique:
                unique.append(t)
        images[ref] = unique

    moved = {ref for ref, targets in images.items() if targets != [ref]}
    native_chapters = {(r[0], r[1]) for r in moved}
    canon_chapters = {(images[r][0][0], images[r][0][1]) for r in moved}
    # A chapter keeps all its verses as rules when any of them moves, or when moved verses land in it,
    # so that mapping back finds every verse of a canonical chapter that has rules.
    kept = sorted((r for r in images if (r[0], r[1]) in native_chapters or (r[0], r[1]) in canon_chapters),
                  key=lambda r: (book_index(vul, r[0]), r[1], r[2]))

    primary = runs([(r, images[r][0]) for r in kept])
    primary_images = {images[r][0] for r in kept}
    extra = []
    for r in kept:
        for t in images[r][1:]:
            if t[2] >= 1 and t not in primary_images:
                extra.append((r, t))
    secondary = runs(extra)
    return primary + secondary, vul.skipped + eng.skipped, images


def book_index(vrs, book_id):
    return list(vrs.counts).index(book_id)


def runs(pairs):
    """Joins consecutive native verses of one chapter that move by the same offset into one rule.
    A verse that lands on 0 (a superscription) fits any offset that keeps it at or below 0."""
    rules = []
    current = None
    for (book_id, chapter, verse), (cbook, cchapter, cverse) in pairs:
        if current and current["book"] == book_id and current["chapter"] == chapter \
                and current["to"] + 1 == verse and current["canonBook"] == cbook \
                and current["canonChapter"] == cchapter and fits(current, verse, cverse):
            current["to"] = verse
            current["zeros"].append(verse) if cverse == 0 else current.setdefault("offset", cverse - verse)
            continue
        current = {"book": book_id, "chapter": chapter, "from": verse, "to": verse, "canonBook": cbook,
                   "canonChapter": cchapter, "zeros": []}
        if cverse == 0:
            current["zeros"].append(verse)
        else:
            current["offset"] = cverse - verse
        rules.append(current)
    out = []
    for r in rules:
        offset = r.get("offset", -r["to"])
        out.append({"book": r["book"], "chapter": r["chapter"], "from": r["from"], "to": r["to"],
                    "canonBook": r["canonBook"], "canonChapter": r["canonChapter"], "offset": offset})
    return out


def fits(run, verse, cverse):
    if cverse == 0:
        return "offset" not in run or verse + run["offset"] <= 0
    offset = cverse - verse
    if "offset" in run:
        return run["offset"] == offset
    return all(z + offset <= 0 for z in run["zeros"])


def canonical(by_native, book_id, chapter, verse):
    for r in by_native.get((book_id, chapter), []):
        if r["from"] <= verse <= r["to"]:
            v = verse + r["offset"]
            return (r["canonBook"], r["canonChapter"], v if v >= 1 else 0)
    return (book_id, chapter, verse)


def native(by_canon, ref):
    rules = by_canon.get((ref[0], ref[1]))
    if not rules:
        return ref
    for r in rules:
        n = ref[2] - r["offset"]
        if r["from"] <= n <= r["to"]:
            return (r["book"], r["chapter"], n)
    r = rules[0]
    return (r["book"], r["chapter"], max(r["from"], ref[2] - r["offset"]))


def check_rules(rules, images):
    """Replays the lookups the application makes and checks them against the table."""
    by_native, by_canon = {}, {}
    for r in rules:
        by_native.setdefault((r["book"], r["chapter"]), []).append(r)
        by_canon.setdefault((r["canonBook"], r["canonChapter"]), []).append(r)
    preimages = {}
    for ref, targets in images.items():
        for t in targets:
            preimages.setdefault(t, []).append(ref)
    for ref, targets in images.items():
        got = canonical(by_native, *ref)
        if got != targets[0]:
            raise AssertionError("canonical %s gives %s, table says %s" % (ref, got, targets[0]))
    for target, refs in preimages.items():
        if target[2] < 1:
            continue
        got = native(by_canon, target)
        if got not in refs:
            raise AssertionError("native %s gives %s, table says one of %s" % (target, got, refs))


def vulgate_text(rules):
    lines = [json.dumps(r, separators=(", ", ": ")) for r in rules]
    return ('{\n  "scheme": "vulgate",\n  "source": "libpalaso vul.vrs composed with eng.vrs (MIT licence)",\n'
            '  "rules": [\n    ' + ",\n    ".join(lines) + "\n  ]\n}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--testdata", default=DEFAULT_TESTDATA)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    books = build_books(args.testdata)
    rules, skipped, images = vulgate_rules(args.testdata, {b["id"] for b in books})
    check_rules(rules, images)
    outputs = {
        os.path.join(REPO, "resources", "canon", "books.json"): books_text(books),
        os.path.join(REPO, "resources", "canon", "versification", "vulgate.json"): vulgate_text(rules),
    }
    stale = []
    for path, text in outputs.items():
        if args.check:
            with open(path, encoding="utf-8") as f:
                if f.read() != text:
                    stale.append(path)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    for path in stale:
        print("out of date: " + os.path.relpath(path, REPO))
    print("%d books, %d vulgate rules, %d unusable mapping lines skipped" % (len(books), len(rules), len(skipped)))
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
