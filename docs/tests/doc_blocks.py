"""Takes code and examples out of a document as they are written there."""
import re


def section(doc_path, heading):
    """The text under `heading` (a whole heading line) up to the next heading of its
    level or above; lines inside fenced blocks (python comments) are no headings."""
    lines = open(doc_path, encoding="utf-8").read().splitlines(keepends=True)
    level = len(heading.split(" ", 1)[0])
    start = lines.index(heading + "\n") + 1
    fenced = False
    for i in range(start, len(lines)):
        if lines[i].startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(r"#{1,%d} " % level, lines[i]):
            return "".join(lines[start:i])
    return "".join(lines[start:])


def fenced_blocks(text, language):
    """The fenced blocks of `language` in `text`, in order."""
    return re.findall(r"^```%s\n(.*?)^```$" % re.escape(language), text, re.M | re.S)
