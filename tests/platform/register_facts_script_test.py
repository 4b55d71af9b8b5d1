"""scripts/register_facts.py on small SVD maps: the facts it takes, the check
against a checked-in table, and the errors a user can cause."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "register_facts.py")

# Defaults at three levels, a read-only field in a read-write register, a
# field cleared by a 1, a bit range, and a derivedFrom chain (TIMC <- TIMB <- TIMA).
SVD = """<?xml version="1.0" encoding="UTF-8"?>
<device schemaVersion="1.1">
  <name>TEST</name>
  <cpu><nvicPrioBits>3</nvicPrioBits></cpu>
  <size>0x20</size><resetValue>0x0</resetValue><resetMask>0xFFFFFFFF</resetMask>
  <peripherals>
    <peripheral>
      <name>TIMA</name><description>a timer &amp; more</description>
      <baseAddress>0x40000000</baseAddress>
      <interrupt><name>TIMA</name><value>5</value></interrupt>
      <registers>
        <register>
          <name>SR</name><addressOffset>0x8</addressOffset><access>read-write</access>
          <resetValue>0x2</resetValue>
          <fields>
            <field><name>UIF</name><bitOffset>0</bitOffset><bitWidth>1</bitWidth>
              <modifiedWriteValues>oneToClear</modifiedWriteValues></field>
            <field><name>LVL</name><bitOffset>4</bitOffset><bitWidth>2</bitWidth>
              <access>read-only</access></field>
          </fields>
        </register>
        <register>
          <name>CR</name><addressOffset>0</addressOffset><size>16</size>
          <fields><field><name>EN</name><bitRange>[3:1]</bitRange></field></fields>
        </register>
      </registers>
    </peripheral>
    <peripheral derivedFrom="TIMA">
      <name>TIMB</name><baseAddress>0x40000400</baseAddress>
      <interrupt><name>TIMB</name><value>6</value></interrupt>
    </peripheral>
    <peripheral derivedFrom="TIMB"><name>TIMC</name><baseAddress>0x40000800</baseAddress></peripheral>
  </peripherals>
</device>
"""

FACTS = """\
device,nvic_prio_bits,3
peripheral,TIMC,0x40000800
register,TIMC,CR,0x40000800,16,0x0000,0xFFFF,0x000E,0x0000,0x0000
field,TIMC,CR,EN,1,3
register,TIMC,SR,0x40000808,32,0x00000002,0xFFFFFFFF,0x00000001,0x00000001,0x00000030
field,TIMC,SR,UIF,0,1
field,TIMC,SR,LVL,4,2
peripheral,TIMA,0x40000000
register,TIMA,CR,0x40000000,16,0x0000,0xFFFF,0x000E,0x0000,0x0000
field,TIMA,CR,EN,1,3
register,TIMA,SR,0x40000008,32,0x00000002,0xFFFFFFFF,0x00000001,0x00000001,0x00000030
field,TIMA,SR,UIF,0,1
field,TIMA,SR,LVL,4,2
interrupt,5,TIMA
interrupt,6,TIMB
"""


class RegisterFactsScript(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.svd = self.file("map.svd", SVD)

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                              timeout=60, check=False)

    def facts_of(self, text):
        return "".join(l + "\n" for l in text.splitlines() if not l.startswith("#"))

    def test_takes_the_facts_with_defaults_and_derivations_resolved(self):
        out = os.path.join(self.dir.name, "facts.csv")
        r = self.run_script(self.svd, "-o", out, "--peripherals", "TIMC,TIMA")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        with open(out, encoding="ascii") as f:
            text = f.read()
        self.assertTrue(text.startswith("# "), "a header says what the table is")
        self.assertEqual(self.facts_of(text), FACTS)
        self.assertNotIn("timer", text, "no descriptions")

    def test_check_against_a_table(self):
        table = os.path.join(self.dir.name, "facts.csv")
        self.run_script(self.svd, "-o", table, "--peripherals", "TIMC,TIMA")
        regenerated = os.path.join(self.dir.name, "regenerated.csv")
        same = self.run_script(self.svd, "-o", regenerated, "--check", table,
                               "--peripherals", "TIMC,TIMA")
        self.assertEqual(same.returncode, 0, same.stdout + same.stderr)

        with open(table, encoding="ascii") as f:
            drifted = f.read().replace("0x00000030", "0x00000010")
        self.file("facts.csv", drifted)
        differs = self.run_script(self.svd, "--check", table, "--peripherals", "TIMC,TIMA")
        self.assertEqual(differs.returncode, 1)
        self.assertIn("-register,TIMC,SR,0x40000808,32,0x00000002,0xFFFFFFFF,0x00000001,"
                      "0x00000001,0x00000010", differs.stdout)

        skipped = self.run_script(os.path.join(self.dir.name, "absent.svd"), "--check", table,
                                  "--skip-missing")
        self.assertEqual(skipped.returncode, 77)

    def test_user_errors_get_one_line_and_leave_the_output_alone(self):
        kept = self.file("kept.csv", "old table\n")
        circular = self.file("circular.svd", SVD.replace(
            '<peripheral derivedFrom="TIMA">', '<peripheral derivedFrom="TIMC">').replace(
            "<name>TIMA</name><description>", "<name>TIMX</name><description>"))
        wider = self.file("wider.svd", SVD.replace("<resetValue>0x2</resetValue>",
                                                   "<resetValue>0x1FFFFFFFF</resetValue>"))
        cases = [
            ("missing SVD", [os.path.join(self.dir.name, "absent.svd")], "cannot read"),
            ("not XML", [self.file("text.svd", "<device><peripherals>")], "not a readable SVD"),
            ("another root", [self.file("other.svd", "<pack/>")], "not <device>"),
            ("unknown peripheral", [self.svd, "--peripherals", "TIMZ"], "no peripheral TIMZ"),
            ("circular derivation", [circular, "--peripherals", "TIMC"], "circular"),
            ("reset value too wide", [wider, "--peripherals", "TIMA"], "wider"),
            ("output in a missing folder",
             [self.svd, "--peripherals", "TIMA", "-o", os.path.join(self.dir.name, "no", "t.csv")],
             "cannot write"),
            ("output is a folder", [self.svd, "--peripherals", "TIMA", "-o", self.dir.name],
             "Is a directory"),
            ("output over the SVD", [self.svd, "--peripherals", "TIMA", "-o", self.svd],
             "would be overwritten"),
            ("check against a missing table",
             [self.svd, "--peripherals", "TIMA", "--check", os.path.join(self.dir.name, "x")],
             "cannot read"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                r = self.run_script(*args, *([] if "-o" in args else ["-o", kept]))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                with open(kept, encoding="ascii") as f:
                    self.assertEqual(f.read(), "old table\n")
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         sorted(["map.svd", "kept.csv", "circular.svd", "wider.svd", "text.svd",
                                 "other.svd"]), "no temporary file left behind")


if __name__ == "__main__":
    unittest.main()
