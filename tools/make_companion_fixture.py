#!/usr/bin/env python3
"""Writes tests/fixtures/companion/retold-stories.epub, a small collection of retold Bible stories.

The book is laid out the way story collections are: part and book headings grouping the stories, ALL-CAPS
story headings (one of them a citation itself, one split over two lines), short citations such as "Gen. 1-2"
in sidenotes or in paragraphs of their own, a poem, a front page before the first cited story, a navigation
document and a page footer that must be ignored. Fifteen stories cite seven books.

The archive is deterministic (fixed timestamps, fixed order), so running the script again gives the same bytes.

Usage: tools/make_companion_fixture.py [OUTPUT]
"""

import os
import sys
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO, "tests", "fixtures", "companion", "retold-stories.epub")
STAMP = (2024, 1, 1, 0, 0, 0)

CONTAINER = """<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>
  </rootfiles>
</container>
"""

OPF = """<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">urn:uuid:5f0c1d2e-verdanth-retold-stories</dc:identifier>
    <dc:title>Stories Retold</dc:title>
    <dc:language>en</dc:language>
    <dc:creator>Verdanth test fixtures</dc:creator>
    <dc:rights>Public domain</dc:rights>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="front" href="text/front.xhtml" media-type="application/xhtml+xml"/>
    <item id="part1" href="text/part1.xhtml" media-type="application/xhtml+xml"/>
    <item id="part2" href="text/part2.xhtml" media-type="application/xhtml+xml"/>
    <item id="part3" href="text/part3.xhtml" media-type="application/xhtml+xml"/>
    <item id="missing" href="text/missing.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine>
    <itemref idref="nav"/>
    <itemref idref="front"/>
    <itemref idref="part1"/>
    <itemref idref="missing"/>
    <itemref idref="part2"/>
    <itemref idref="part3"/>
  </spine>
</package>
"""


def page(title, body):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en">
<head>
  <meta charset="utf-8"/>
  <title>{title}</title>
  <style>p.sidenote {{ float: right; }}</style>
</head>
<body>
{body}
</body>
</html>
"""


NAV = page("Contents", """<nav epub:type="toc">
  <h1>CONTENTS</h1>
  <ol>
    <li><a href="text/front.xhtml">Stories Retold</a></li>
    <li><a href="text/part1.xhtml">Part I: The Patriarchs</a></li>
    <li><a href="text/part2.xhtml">Part II: The Law</a></li>
    <li><a href="text/part3.xhtml">Part III: Kings and Gospels</a></li>
  </ol>
</nav>""")

FRONT = page("Stories Retold", """<div id="pg-header-title"><p>Gen. 50</p></div>
<p>Text before the first heading belongs to no story.</p>
<h1>STORIES RETOLD</h1>
<p>Old stories told again for young readers.</p>
<figure><img src="cover.png" alt="cover"/><figcaption>Gen. 1</figcaption></figure>""")

PART1 = page("Part I", """<h2>PART I</h2>
<h3>THE PATRIARCHS</h3>
<h4>THE CREATION</h4>
<p class="sidenote">Gen. 1-2</p>
<p>In the beginning God made the heaven and the earth.</p>
<p>On the seventh day he rested from all his work.</p>
<h4>GENESIS 3</h4>
<p>The serpent spoke to the woman in the garden.</p>
<h4>THE FLOOD<br/>NOAH</h4>
<div class="sidenote"><span>Gen. 6</span></div>
<p>Noah built an ark of gopher wood, as he was told.</p>
<p>Gen. 9</p>
<p>The rainbow in the cloud was the sign of the promise.</p>
<h4>ABRAHAM</h4>
<p><span class="citation">Gen. 12</span></p>
<p>Abram left his country and went out,
   not knowing where he went.</p>
<aside class="sidenote">Gen. 15</aside>
<p>He looked at the stars and believed.</p>
<h4>THE SACRIFICE OF ISAAC</h4>
<script>var story = "Gen. 30";</script>
<p>God tested Abraham &amp; provided a ram.</p>
<h4>JOSEPH AND HIS BROTHERS</h4>
<p class="citation">Gen. 37\u201345</p>
<div>
  <p>Joseph dreamed that the sheaves of his brothers bowed down to his sheaf.</p>
  <div>A long line that is no citation and stands on its own, Genesis 37.</div>
</div>
<div id="pg-footer-part-one"><p>Gen. 40</p><p>End of part one.</p></div>""")

PART2 = page("Part II", """<h2>PART II</h2>
<h3>BOOK I\u2014THE LAW</h3>
<h4>MOSES IN THE BULRUSHES</h4>
<p class="sidenote">Ex. 2</p>
<p>His mother hid him in an ark of bulrushes by the river.</p>
<h4>THE RED SEA</h4>
<p>Exod. 14-15</p>
<p>The waters were divided and the people went over on dry ground.</p>
<div class="poem">I will sing unto the Lord,<br/>for he hath triumphed gloriously;<br/>the horse and his rider<br/>hath he thrown into the sea.</div>
<h4>THE TEN COMMANDMENTS</h4>
<p>Exod. 20</p>
<ul><li>Thou shalt have no other gods before me.</li><li>Honour thy father and thy mother.</li></ul>
<h3>BOOK II\u2014THE WILDERNESS</h3>
<h4>THE SPIES</h4>
<p>(Numbers 13.)</p>
<p>Twelve men went to search the land and came back with grapes.</p>""")

PART3 = page("Part III", """<h2>PART III</h2>
<h4>THE WALLS OF JERICHO</h4>
<p>Josh. 6</p>
<p>The people shouted and the wall fell down flat.</p>
<h4>DAVID AND GOLIATH</h4>
<p class="sidenote">I. Samuel 17</p>
<p>David chose five smooth stones out of the brook.</p>
<h4>THE CHARIOT OF FIRE</h4>
<p class="sidenote">II. Kings 2</p>
<p>Elijah went up by a whirlwind into heaven.</p>
<h3>THE GOSPELS</h3>
<h4>THE BIRTH OF JESUS</h4>
<p class="sidenote">St. Luke 2</p>
<p>There was no room for them in the inn.</p>
<h4>THE GOOD SAMARITAN</h4>
<p class="citation">Luke 10</p>
<p>A certain man went down from Jerusalem to Jericho.</p>
<p><em>A Bible story from: Luke 10:25-37 and more</em></p>""")

ENTRIES = [
    ("META-INF/container.xml", CONTAINER),
    ("OEBPS/content.opf", OPF),
    ("OEBPS/nav.xhtml", NAV),
    ("OEBPS/text/front.xhtml", FRONT),
    ("OEBPS/text/part1.xhtml", PART1),
    ("OEBPS/text/part2.xhtml", PART2),
    ("OEBPS/text/part3.xhtml", PART3),
]


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUTPUT
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with zipfile.ZipFile(output, "w") as archive:
        mimetype = zipfile.ZipInfo("mimetype", STAMP)
        mimetype.compress_type = zipfile.ZIP_STORED
        archive.writestr(mimetype, "application/epub+zip")
        for name, text in ENTRIES:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, text.encode("utf-8"))
    print(output)


if __name__ == "__main__":
    main()
