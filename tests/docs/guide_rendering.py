#!/usr/bin/env python3
"""guide_rendering.py GUIDE.md INDEX.html

The guide's code, as the built manual shows it: every fenced block of the
Markdown must come out as one code fragment of the page with the same lines,
and every inline code span as a <code> element with the same text. A reader
copies these into a host program; a quote made typographic, a span broken at
a line end or text moved out of its span would be copied as it is shown.
"""
import html.parser
import re
import sys


def guide_code(markdown):
    """The fenced blocks (lists of lines) and the inline spans of a Markdown text."""
    blocks, spans, prose, block = [], [], [], None
    for line in markdown.splitlines():
        if line.lstrip().startswith("```"):
            if block is None:
                block, indent = [], len(line) - len(line.lstrip())
            else:
                blocks.append(block)
                block = None
            prose.append("")
            continue
        if block is not None:
            block.append(line[indent:] if not line[:indent].strip() else line.lstrip())
        else:
            prose.append(line)
    # A span may run across a line end inside a paragraph (the end reads as a space).
    for paragraph in re.split(r"\n\s*\n", "\n".join(prose)):
        text = re.sub(r"\s*\n\s*", " ", paragraph)
        for match in re.finditer(r"(`+)(.+?)(?<!`)\1(?!`)", text):
            content = match.group(2)
            if content.startswith(" ") and content.endswith(" ") and content.strip():
                content = content[1:-1]
            spans.append(content)
    return blocks, spans


class Page(html.parser.HTMLParser):
    """The text of each code fragment (by lines) and of each <code> element."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fragments, self.codes = [], []
        self.stack = []  # (tag, role) of the open elements
        self.fragment = self.line = self.code = None

    def handle_starttag(self, tag, attrs):
        classes = (dict(attrs).get("class") or "").split()
        role = None
        if tag == "div" and "fragment" in classes:
            self.fragment, role = [], "fragment"
        elif tag == "div" and "line" in classes and self.fragment is not None:
            self.line, role = "", "line"
        elif tag == "code" and self.fragment is None:
            self.code, role = "", "code"
        if tag not in ("br", "img", "meta", "link", "input", "hr"):
            self.stack.append((tag, role))

    def handle_endtag(self, tag):
        while self.stack:
            open_tag, role = self.stack.pop()
            if role == "line":
                self.fragment.append(self.line)
                self.line = None
            elif role == "fragment":
                self.fragments.append(self.fragment)
                self.fragment = None
            elif role == "code":
                self.codes.append(self.code)
                self.code = None
            if open_tag == tag:
                break

    def handle_data(self, data):
        if self.line is not None:
            self.line += data
        if self.code is not None:
            self.code += data


def main():
    guide_path, page_path = sys.argv[1:3]
    with open(guide_path, encoding="utf-8") as file:
        blocks, spans = guide_code(file.read())
    page = Page()
    with open(page_path, encoding="utf-8") as file:
        page.feed(file.read())
    shown = [[line.replace("\xa0", " ").rstrip() for line in fragment] for fragment in page.fragments]
    codes = {re.sub(r"\s+", " ", code.replace("\xa0", " ")).strip() for code in page.codes}
    faults = []
    for block in blocks:
        if [line.rstrip() for line in block] not in shown:
            faults.append("code block not shown as written:\n    " + "\n    ".join(block))
    for span in spans:
        if re.sub(r"\s+", " ", span).strip() not in codes:
            faults.append("code span not shown as written: " + span)
    if not blocks or not spans:
        faults.append(f"the guide has {len(blocks)} code blocks and {len(spans)} code spans: nothing to compare")
    for fault in faults:
        print(fault)
    print(f"{len(blocks)} code blocks, {len(spans)} code spans; {len(faults)} not shown as written")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
