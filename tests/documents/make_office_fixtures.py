#!/usr/bin/python3
"""Writes the Office fixtures of the document tests into the folder given as the only argument.

python-docx and openpyxl write a document and a workbook; the presentation is written by hand with
zipfile (python-pptx is not packaged for this system). Where LibreOffice is installed, each of the
three is also converted by it, which gives a second, independent producer of the same content.
"""
import os
import shutil
import subprocess
import sys
import zipfile

import docx
import openpyxl

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def word():
    document = docx.Document()
    document.add_heading("Quarterly report", level=1)
    paragraph = document.add_paragraph("Sales rose by 5% & costs fell <slightly>.")
    paragraph.add_run(" Second run with ")
    paragraph.add_run("bold").bold = True
    paragraph.add_run(" text.")
    tabbed = document.add_paragraph()
    tabbed.add_run("Left")
    tabbed.add_run().add_tab()
    tabbed.add_run("Right")
    broken = document.add_paragraph("First line")
    broken.add_run().add_break()
    broken.add_run("Second line")
    table = document.add_table(rows=2, cols=2)
    table.cell(0, 0).text = "Name"
    table.cell(0, 1).text = "Score"
    table.cell(1, 0).text = "Ana"
    table.cell(1, 1).text = "42"
    document.add_paragraph("Привет, мир — naïve café 東京")
    document.save(os.path.join(out, "python.docx"))


def workbook():
    book = openpyxl.Workbook()
    first = book.active
    first.title = "Figures"
    first.append(["Item", "Count", "Price"])
    first.append(["Apples", 3, 1.5])
    first.append(["Pears & plums", 10, 2])
    second = book.create_sheet("Notes")
    second["A1"] = "Only note"
    second["C2"] = "Far cell"
    book.save(os.path.join(out, "python.xlsx"))


SLIDE = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
    'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">'
    '<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
    '<p:grpSpPr/>{shapes}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>'
)
SHAPE = (
    '<p:sp><p:nvSpPr><p:cNvPr id="{id}" name="Text {id}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>'
    '<p:spPr><a:xfrm><a:off x="0" y="{y}"/><a:ext cx="8000000" cy="900000"/></a:xfrm>'
    '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>'
    '<p:txBody><a:bodyPr/><a:lstStyle/>{paragraphs}</p:txBody></p:sp>'
)


def shape(number, lines):
    paragraphs = "".join('<a:p><a:r><a:rPr lang="en-US"/><a:t>{}</a:t></a:r></a:p>'.format(line) for line in lines)
    return SHAPE.format(id=number + 1, y=number * 1000000, paragraphs=paragraphs)


def presentation():
    slides = [
        [["Welcome &amp; overview"], ["First point", "Second point"]],
        [["Results"], ["Up 5%"]],
    ]
    content_types = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/ppt/presentation.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>'
        + "".join(
            '<Override PartName="/ppt/slides/slide{}.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>'.format(i + 1)
            for i in range(len(slides))
        )
        + '<Override PartName="/ppt/slideMasters/slideMaster1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/>'
        '<Override PartName="/ppt/slideLayouts/slideLayout1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/>'
        '<Override PartName="/ppt/theme/theme1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>'
        "</Types>"
    )
    rel = '<Relationship Id="{id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/{type}" Target="{target}"/>'
    rels = lambda items: (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + "".join(items) + "</Relationships>"
    )
    ns = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
          'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
          'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
    empty_tree = ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
                  '<p:grpSpPr/></p:spTree></p:cSld>')
    theme = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">'
             '<a:themeElements><a:clrScheme name="C"><a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>'
             '<a:dk2><a:srgbClr val="000000"/></a:dk2><a:lt2><a:srgbClr val="FFFFFF"/></a:lt2><a:accent1><a:srgbClr val="4472C4"/></a:accent1>'
             '<a:accent2><a:srgbClr val="ED7D31"/></a:accent2><a:accent3><a:srgbClr val="A5A5A5"/></a:accent3><a:accent4><a:srgbClr val="FFC000"/></a:accent4>'
             '<a:accent5><a:srgbClr val="5B9BD5"/></a:accent5><a:accent6><a:srgbClr val="70AD47"/></a:accent6><a:hlink><a:srgbClr val="0563C1"/></a:hlink>'
             '<a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme><a:fontScheme name="F"><a:majorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont>'
             '<a:minorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="S">'
             '<a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:fillStyleLst>'
             '<a:lnStyleLst><a:ln><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln></a:lnStyleLst>'
             '<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>'
             '<a:bgFillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:bgFillStyleLst>'
             '</a:fmtScheme></a:themeElements></a:theme>')
    with zipfile.ZipFile(os.path.join(out, "python.pptx"), "w", zipfile.ZIP_DEFLATED) as deck:
        deck.writestr("[Content_Types].xml", content_types)
        deck.writestr("_rels/.rels", rels([rel.format(id="rId1", type="officeDocument", target="ppt/presentation.xml")]))
        slide_ids = "".join('<p:sldId id="{}" r:id="rId{}"/>'.format(256 + i, i + 2) for i in range(len(slides)))
        deck.writestr("ppt/presentation.xml",
                      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation ' + ns + '>'
                      '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
                      '<p:sldIdLst>' + slide_ids + '</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/>'
                      '<p:notesSz cx="6858000" cy="9144000"/></p:presentation>')
        deck.writestr("ppt/_rels/presentation.xml.rels", rels(
            [rel.format(id="rId1", type="slideMaster", target="slideMasters/slideMaster1.xml")]
            + [rel.format(id="rId{}".format(i + 2), type="slide", target="slides/slide{}.xml".format(i + 1)) for i in range(len(slides))]
            + [rel.format(id="rId{}".format(len(slides) + 2), type="theme", target="theme/theme1.xml")]))
        deck.writestr("ppt/slideMasters/slideMaster1.xml",
                      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldMaster ' + ns + '>' + empty_tree +
                      '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" '
                      'accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>'
                      '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>')
        deck.writestr("ppt/slideMasters/_rels/slideMaster1.xml.rels", rels(
            [rel.format(id="rId1", type="slideLayout", target="../slideLayouts/slideLayout1.xml"),
             rel.format(id="rId2", type="theme", target="../theme/theme1.xml")]))
        deck.writestr("ppt/slideLayouts/slideLayout1.xml",
                      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldLayout ' + ns + '>' + empty_tree +
                      '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>')
        deck.writestr("ppt/slideLayouts/_rels/slideLayout1.xml.rels", rels(
            [rel.format(id="rId1", type="slideMaster", target="../slideMasters/slideMaster1.xml")]))
        deck.writestr("ppt/theme/theme1.xml", theme)
        for i, shapes in enumerate(slides):
            deck.writestr("ppt/slides/slide{}.xml".format(i + 1),
                          SLIDE.format(shapes="".join(shape(n, lines) for n, lines in enumerate(shapes))))
            deck.writestr("ppt/slides/_rels/slide{}.xml.rels".format(i + 1), rels(
                [rel.format(id="rId1", type="slideLayout", target="../slideLayouts/slideLayout1.xml")]))


def libreoffice():
    soffice = shutil.which("soffice")
    if not soffice:
        return
    converted = os.path.join(out, "libreoffice")
    profile = "file://" + os.path.join(out, "lo-profile")
    for source, target in (("python.docx", "docx:MS Word 2007 XML"), ("python.xlsx", "xlsx:Calc MS Excel 2007 XML"),
                           ("python.pptx", "pptx:Impress MS PowerPoint 2007 XML")):
        subprocess.run([soffice, "-env:UserInstallation=" + profile, "--headless", "--norestore", "--convert-to", target,
                        "--outdir", converted, os.path.join(out, source)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    for name in ("python.docx", "python.xlsx", "python.pptx"):
        os.replace(os.path.join(converted, name), os.path.join(out, "libreoffice." + name.split(".")[1]))


word()
workbook()
presentation()
libreoffice()
