#!/usr/bin/env python3
"""The card-protocol client shown in docs/card_protocol.md, run against the
real daemon: the document holds the script word for word, and each command
it shows does what the document says. Standard library only.

Usage: doc_client_test.py DAEMON BOARD_TEMPLATE CLIENT DOC [unittest args...]
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panelhost_e2e_test as e2e  # noqa: E402
from panelhost_e2e_test import test_guard  # noqa: E402

CLIENT = DOC = None


class DocumentedClientTest(unittest.TestCase):
    def setUp(self):
        self.d = e2e.Daemon()
        self.addCleanup(self.d.stop)

    def run_client(self, *args):
        out = test_guard.run([sys.executable, CLIENT, "--port", str(self.d.sbp_port)] + list(args),
                             capture_output=True, text=True, timeout=e2e.WAIT)
        return out.returncode, out.stdout.strip(), out.stderr.strip()

    def test_document_holds_the_script(self):
        with open(DOC) as f:
            doc = f.read()
        with open(CLIENT) as f:
            self.assertIn("```python\n" + f.read() + "```\n", doc)

    def test_documented_commands(self):
        self.assertEqual(self.run_client("count"), (0, "45", ""))
        rc, out, _ = self.run_client("oids")
        self.assertEqual(rc, 0)
        self.assertEqual(len(out.split()), 45)
        self.assertIn("0x0110", out.split())
        self.assertEqual(self.run_client("describe", "0x0110"),
                         (0, "name=Panel Name type=7 size=32 access=1 widget=3", ""))
        self.assertEqual(self.run_client("get", "0x0105"), (0, b"TessaritePanel\0".hex(), ""))
        self.assertEqual(self.run_client("settext", "0x0110", "Studio A"), (0, "0", ""))
        self.assertEqual(self.run_client("set16", "0x0601", "1"), (0, "0", ""))
        c = e2e.Consolo(self.d.sbp_port)
        self.addCleanup(c.close)
        e2e.wait_for(lambda: c.text(0x0110) == "Studio A" and c.int16(0x0601) == 1, "values set by the client")
        self.assertEqual(self.run_client("set16", "0x1500", "7"), (0, "18", ""))   # outside its choices
        rc, out, err = self.run_client("get", "0x7777")
        self.assertNotEqual(rc, 0)
        self.assertRegex(err, r"^status \d+$")


if __name__ == "__main__":
    e2e.DAEMON, e2e.TEMPLATE, CLIENT, DOC = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
