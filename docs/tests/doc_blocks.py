"""Takes code and examples out of a document as they are written there."""
import re


def section(doc_path, heading):
    """The text under `heading` (a whole heading line) up to the next heading of its level."""
    text = open(doc_path, encoding="utf-8").read()
    level = heading.split(" ", 1)[0]
    start = text.index(heading + "\n") + len(heading) + 1
    ends = [m.start() for m in re.finditer(r"^#{1,%d} " % len(level), text[start:], re.M)]
    return text[start:start + ends[0]] if ends else text[start:]


def fenced_blocks(text, language):
    """The fenced blocks of `language` in `text`, in order."""
    return re.findall(r"^```%s\n(.*?)^```$" % re.escape(language), text, re.M | re.S)
