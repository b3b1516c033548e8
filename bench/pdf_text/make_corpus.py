#!/usr/bin/python3
"""Writes the generated part of the PDF text corpus into a folder: documents made on this machine by
cairo, ReportLab, groff with Ghostscript, Ghostscript re-distilling, qpdf restructuring, and CJK
documents whose composite fonts carry no ToUnicode map (Identity encoding, Adobe collections).

usage: make_corpus.py <folder> [small]
"small" makes only the quick documents (for tests on a slow machine)."""
import gzip
import os
import subprocess
import sys

OUT = sys.argv[1]
SMALL = len(sys.argv) > 2 and sys.argv[2] == "small"
os.makedirs(OUT, exist_ok=True)

PROSE = ("Screen capture turns the pixels of the desktop into text that the assistant can read. "
         "Each line of the page becomes a block with its position, so that answers can point at the "
         "place where a question was asked. The quick brown fox jumps over the lazy dog while the river "
         "runs past the old mill and the children play in the garden behind the house. ")


def path(name):
    return os.path.join(OUT, name)


def cairo_document():
    import cairo
    surface = cairo.PDFSurface(path("cairo_text.pdf"), 595, 842)
    ctx = cairo.Context(surface)
    words = (PROSE * 6).split()
    for page in range(3):
        ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        ctx.set_font_size(11)
        y = 60
        line = []
        for word in words[page * 60:] + words[:page * 60]:
            line.append(word)
            if len(line) == 9:
                ctx.move_to(50, y)
                ctx.show_text(" ".join(line))
                line = []
                y += 16
                if y > 780:
                    break
        ctx.select_font_face("DejaVu Serif", cairo.FONT_SLANT_ITALIC, cairo.FONT_WEIGHT_BOLD)
        ctx.move_to(50, 810)
        ctx.show_text("Page %d of the cairo document: naïve café, ﬁne ﬂow" % (page + 1))
        ctx.show_page()
    surface.finish()


def reportlab_documents():
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import Paragraph, SimpleDocTemplate, Table, TableStyle, Spacer
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.cidfonts import UnicodeCIDFont

    styles = getSampleStyleSheet()
    story = []
    for i in range(12):
        story.append(Paragraph("Section %d: what the extractor reads" % (i + 1), styles["Heading2"]))
        story.append(Paragraph(PROSE * 2, styles["BodyText"]))
        story.append(Paragraph("<i>Italic words</i>, <b>bold words</b> and <font name='Courier'>code_words()</font> "
                               "in one paragraph, with numbers 3.14159 and 2,718.", styles["BodyText"]))
    table = Table([["Name", "Size", "Owner"], ["report", "2048", "alice"], ["budget", "512", "bob"]])
    table.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, "black")]))
    story += [Spacer(1, 12), table]
    SimpleDocTemplate(path("reportlab_text.pdf"), pagesize=A4).build(story)

    pdfmetrics.registerFont(UnicodeCIDFont("STSong-Light"))
    pdfmetrics.registerFont(UnicodeCIDFont("HeiseiMin-W3"))
    zh = ParagraphStyleFor(styles, "STSong-Light")
    ja = ParagraphStyleFor(styles, "HeiseiMin-W3")
    story = []
    for _ in range(4):
        story.append(Paragraph("屏幕截图把桌面上的像素变成文字，助手可以阅读并回答你的问题。每一行都有自己的位置。", zh))
        story.append(Paragraph("画面のキャプチャは文字に変わります。アシスタントが質問に答えます。今日はとても良い天気です。", ja))
    SimpleDocTemplate(path("reportlab_cjk.pdf"), pagesize=A4).build(story)


def ParagraphStyleFor(styles, font):
    from reportlab.lib.styles import ParagraphStyle
    return ParagraphStyle(font, parent=styles["BodyText"], fontName=font, fontSize=12, leading=18, wordWrap="CJK")


def groff_documents():
    pages = [("groff_bash.pdf", "/usr/share/man/man1/bash.1.gz"), ("groff_groff.pdf", "/usr/share/man/man7/groff.7.gz")]
    if SMALL:
        pages = pages[1:]
    for name, source in pages:
        if not os.path.exists(source):
            continue
        with gzip.open(source) as f:
            troff = f.read()
        ps = subprocess.run(["groff", "-man", "-Tps"], input=troff, capture_output=True, check=True).stdout
        subprocess.run(["ps2pdf", "-", path(name)], input=ps, check=True)


def ghostscript_redistill():
    source = "/usr/share/R/doc/manual/R-FAQ.pdf"
    if os.path.exists(source):
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", path("gs_R-FAQ.pdf"), source],
                       check=True, capture_output=True)
        subprocess.run(["qpdf", "--object-streams=generate", "--compress-streams=y", source, path("qpdf_R-FAQ.pdf")],
                       check=True)


def cid_index(collection):
    """The first CID of every character of the collection's table."""
    first = {}
    with open("/usr/share/poppler/cidToUnicode/" + collection) as f:
        for cid, line in enumerate(f):
            cp = int(line.strip() or "0", 16)
            if cp and chr(cp) not in first:
                first[chr(cp)] = cid
    return first


def identity_cid_document(name, ordering, font_name, lines):
    """A Type0 font with an Identity-H encoding, a non-embedded CIDFontType0 of the Adobe collection
    and no ToUnicode map: the text is known only through the collection's CIDs."""
    index = cid_index("Adobe-" + ordering)
    content = ["BT /F1 14 Tf 18 TL 50 780 Td"]
    for line in lines:
        cids = "".join("%04X" % index[ch] for ch in line if ch in index)
        content.append("<%s> Tj T*" % cids)
    content.append("ET")
    stream = "\n".join(content).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        ("<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /Identity-H /DescendantFonts [6 0 R] >>" % font_name).encode(),
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        ("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /%s /CIDSystemInfo << /Registry (Adobe) /Ordering (%s) "
         "/Supplement 4 >> /FontDescriptor 7 0 R /DW 1000 >>" % (font_name, ordering)).encode(),
        ("<< /Type /FontDescriptor /FontName /%s /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 "
         "/Descent -120 /CapHeight 700 /StemV 80 >>" % font_name).encode(),
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path(name), "wb") as f:
        f.write(out)


def identity_documents():
    common = "的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感"
    # Lines that fit the page: text outside the page is not part of it.
    zh = [common[i:i + 30] for i in range(0, len(common), 30)] + ["屏幕截图把桌面上的像素变成文字，助手可以阅读并回答你的问题。"]
    ja = ["画面のキャプチャは文字に変わります。", "アシスタントが質問に答えます。", "今日はとても良い天気です。日本語の文章"]
    identity_cid_document("identity_gb1.pdf", "GB1", "STSong-Light", zh)
    identity_cid_document("identity_japan1.pdf", "Japan1", "Ryumin-Light", ja)


identity_documents()
reportlab_documents()
cairo_document()
groff_documents()
if not SMALL:
    ghostscript_redistill()
