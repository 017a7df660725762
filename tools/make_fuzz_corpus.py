#!/usr/bin/env python3
"""Write the seed corpus of the fuzz targets into tests/fixtures/fuzz/<target>/.

The EPUB seeds are real files from ../shared/testdata cut down to a few kilobytes, written in the fuzz entries'
text form: sections that each begin with a line "@@ <archive path>". Crash files found by fuzzing are added next to
these seeds by hand and are never rewritten by this script.
"""
import os
import re
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
testdata = os.path.join(root, "..", "shared", "testdata", "epub")
out = os.path.join(root, "tests", "fixtures", "fuzz")


def sections(files):
    return b"".join(b"@@ " + name.encode() + b"\n" + data + b"\n" for name, data in files)


def write(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def keep_blocks(text, tag, wanted):
    """Drop every <tag>…</tag> block (not nested in another kept one) whose text names none of `wanted`."""
    pattern = re.compile(r"<%s\b.*?</%s>" % (tag, tag), re.S)
    return pattern.sub(lambda m: m.group(0) if any(w in m.group(0) for w in wanted) else "", text)


def ebible():
    z = zipfile.ZipFile(os.path.join(testdata, "ebible", "eng-kjv.epub"))
    read = lambda n: z.read(n).decode("utf-8-sig")
    books = ["GEN.xhtml", "JUD.xhtml"]
    opf = read("OEBPS/content.opf")
    opf = re.sub(r'\s*<item href="(?!GEN|JUD|index|toc)[^"]*"[^>]*/>', "", opf)
    opf = re.sub(r'\s*<itemref idref="(?!xgen|xjud|xindex)[^"]*"[^>]*/>', "", opf)
    gen = read("OEBPS/GEN.xhtml")
    gen = re.sub(r"<ul class='tnav'>.*?</ul>", "", gen, flags=re.S)
    cut = gen.index("<div class='psalmlabel' id='GN3_0'>")
    notes = gen.index('<aside epub:type=\'footnote\' id="FN1">')
    gen = gen[:cut] + "</div><div class=\"footnote\">\n" + gen[notes:notes + 600].rsplit("</aside>", 1)[0]
    gen += "</aside></div></body></html>\n"
    jud = re.sub(r"<ul class='tnav'>.*?</ul>", "", read("OEBPS/JUD.xhtml"), flags=re.S)
    nav = keep_blocks(read("OEBPS/index.xhtml"), "li", books)
    ncx = keep_blocks(read("OEBPS/toc.ncx"), "navPoint", books)
    return [("mimetype", b"application/epub+zip"), ("META-INF/container.xml", z.read("META-INF/container.xml")),
            ("OEBPS/content.opf", opf.encode()), ("OEBPS/index.xhtml", nav.encode()),
            ("OEBPS/toc.ncx", ncx.encode()), ("OEBPS/GEN.xhtml", gen.encode()), ("OEBPS/JUD.xhtml", jud.encode())]


def gutenberg():
    z = zipfile.ZipFile(os.path.join(testdata, "gutenberg", "pg10-images-3.epub"))
    names = z.namelist()
    opf_name = next(n for n in names if n.endswith(".opf"))
    opf = z.read(opf_name).decode("utf-8-sig")
    spine = re.findall(r'<itemref idref="([^"]*)"', opf)
    hrefs = dict(re.findall(r'<item[^>]*id="([^"]*)"[^>]*href="([^"]*)"', opf))
    hrefs.update({i: h for h, i in re.findall(r'<item[^>]*href="([^"]*)"[^>]*id="([^"]*)"', opf)})
    # The document that holds Genesis 1: the first spine document with a "1:1" verse.
    base = os.path.dirname(opf_name)
    docs = [(i, base + "/" + hrefs[i]) for i in spine if i in hrefs]
    first = next((i, p) for i, p in docs if "1:1 " in z.read(p).decode("utf-8", "replace"))
    text = z.read(first[1]).decode("utf-8", "replace")
    start = text.index("1:1 ")
    body_open = text.index("<body")
    end = text.index("</p>", text.index("1:5 ", start)) + 4
    head_end = text.index(">", body_open) + 1
    doc = text[:head_end] + "\n<div class=\"chapter\"><h2>The First Book of Moses: Called Genesis</h2>\n<p>" + \
        text[start:end] + "\n</div></body></html>\n"
    keep = {first[0]} | {i for i, h in hrefs.items() if "nav" in h or h.endswith(".ncx")}
    opf = re.sub(r'\s*<item\b[^>]*/>', lambda m: m.group(0) if re.search(r'id="(%s)"' % "|".join(map(re.escape, keep)), m.group(0)) else "", opf)
    opf = re.sub(r'\s*<itemref idref="([^"]*)"[^>]*/>', lambda m: m.group(0) if m.group(1) in keep else "", opf)
    files = [("mimetype", b"application/epub+zip"), ("META-INF/container.xml", z.read("META-INF/container.xml")),
             (opf_name, opf.encode()), (first[1], doc.encode())]
    for i in keep - {first[0]}:
        path = base + "/" + hrefs[i]
        content = z.read(path).decode("utf-8", "replace")
        tag = "navPoint" if path.endswith(".ncx") else "li"
        content = keep_blocks(content, tag, [hrefs[first[0]].split("#")[0]])
        files.append((path, content.encode()))
    return files


def stories():
    z = zipfile.ZipFile(os.path.join(testdata, "companion", "open-bible-stories-en.pandoc.epub"))
    opf = z.read("EPUB/content.opf").decode()
    chapters = ["ch%03d.xhtml" % n for n in range(1, 13)]
    opf = re.sub(r'\s*<item id="[^"]*" href="text/(?!ch0(0\d|1[012]))[^"]*"[^>]*/>', "", opf)
    files = [("mimetype", b"application/epub+zip"), ("META-INF/container.xml", z.read("META-INF/container.xml")),
             ("EPUB/content.opf", opf.encode())]
    for name in chapters:
        text = z.read("EPUB/text/" + name).decode()
        # The heading, the first paragraph and the closing citation of each story.
        paragraphs = re.findall(r"<p>.*?</p>", text, re.S)
        heading = re.search(r"<h1.*?</h1>", text, re.S).group(0)
        body = heading + "\n" + paragraphs[0] + "\n" + paragraphs[-1]
        head = text[:text.index("<body")]
        files.append(("EPUB/text/" + name, (head + "<body>\n<section>" + body + "</section>\n</body></html>\n").encode()))
    return files


def main():
    bible = sections(ebible())
    gut = sections(gutenberg())
    obs = sections(stories())
    small = open(os.path.join(root, "tests", "fixtures", "companion", "retold-stories.epub"), "rb").read()
    for target in ("epub_package", "epub_parse"):
        write(target, "seed-ebible-kjv", bible)
        write(target, "seed-gutenberg-kjv", gut)
        write(target, "seed-zip-retold-stories", small)
    write("epub_package", "seed-open-bible-stories", obs)
    write("companion", "seed-open-bible-stories", obs)
    write("companion", "seed-zip-retold-stories", small)
    queries = ["love", "faith hope love", '"in the beginning"', "light or (dark* NOT night)", "grace -law",
               "-law (grace OR mercy)", "(shepherd OR sheep", "sheep AND )", "a(b)c", "-day ) OR dark",
               "don\u2019t \u00bd caf\u00e9", "((a OR (b -c)) AND d*"]
    for n, query in enumerate(queries):
        write("search_query", "seed-%02d" % n, bytes([n % 2]) + query.encode())
    references = ["rev 21:1-4", "1 jn 1", "ps 23", "3:16", "Iki 3:5", "Gen. 1-3", "Song of Solomon 2:1",
                  "II. Kings 5", "mt 5:3-7:29", "\u00e9sa\u00efe 40"]
    for n, text in enumerate(references):
        write("reference", "seed-%02d" % n, text.encode())


if __name__ == "__main__":
    sys.exit(main())
