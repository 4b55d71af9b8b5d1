"""scripts/check_layers.sh, the build's check of the virtual board's layers,
on a copy of vboard/ with the build's own rules (the layer table in
vboard/CMakeLists.txt): the copy as it is passes, and each include planted
into it that runs against the layers is refused in one line naming the file,
the include and the rule.

    check_layers_test.py RULES   (RULES: the build's vboard_layers.txt)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check_layers.sh")
RULES = None  # from the command line

# folder, the planted file's text, and for each line refused: its number and
# the include as written. Nothing refused: the include is allowed.
CASES = [
    # Up: the board would know what runs it.
    ("vboard/board", '#include "vboard/world/simulation.h"\n', [(1, '"vboard/world/simulation.h"')]),
    ("vboard/board", '#include <vector>\n#include "vboard/native/native_front_end.h"\n',
     [(2, '"vboard/native/native_front_end.h"')]),
    # Beside: neither front end knows the other.
    ("vboard/native", '#include "vboard/emu/emulator.h"\n', [(1, '"vboard/emu/emulator.h"')]),
    # The cores' shared timing knows neither the models nor a front end.
    ("vboard/cpu", '#include "vboard/mcu/stm32l476.h"\n#include "vboard/emu/cycle_clock.h"\n',
     [(1, '"vboard/mcu/stm32l476.h"'), (2, '"vboard/emu/cycle_clock.h"')]),
    # A relative path is taken where the compiler finds it.
    ("vboard/core", '#include "../mcu/gpio.h"\n', [(1, '"../mcu/gpio.h"')]),
    # Spaces after the hash, angle brackets.
    ("vboard/mcu", '  #  include <vboard/radio/air.h>\n', [(1, "<vboard/radio/air.h>")]),
    # A project folder outside the board that the row does not name.
    ("vboard/radio", '#include "firmware/Core/Inc/main.h"\n', [(1, '"firmware/Core/Inc/main.h"')]),
    # Each break is its own line.
    ("vboard/energy",
     '#include "vboard/gdb/server.h"\n#include "vboard/board/board.h"\n#include "vboard/emu/thumb.h"\n',
     [(1, '"vboard/gdb/server.h"'), (3, '"vboard/emu/thumb.h"')]),
    # Allowed: a layer further down than the one it stands on, its own
    # folder by a bare name, the host port for the native front end, system
    # and third-party headers, a commented-out line.
    ("vboard/energy", '#include "vboard/mcu/gpio.h"\n', []),
    ("vboard/gdb", '#include "session.h"\n#include "vboard/core/clock.h"\n', []),
    ("vboard/native", '#include "platform/mmio.h"\n', []),
    ("vboard/emu", '#include "vboard/cpu/stop_check.h"\n', []),
    ("vboard/emu", "#include <unicorn/unicorn.h>\n#include <vector>\n", []),
    ("vboard/board", '// #include "vboard/world/simulation.h"\n', []),
]


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tree)
        shutil.copytree(os.path.join(ROOT, "vboard"), os.path.join(self.tree, "vboard"),
                        ignore=shutil.ignore_patterns("CMakeLists.txt"))
        for top in ("platform", "firmware"):
            os.mkdir(os.path.join(self.tree, top))
        with open(RULES) as rules:
            self.folders = [line.split(":")[0] for line in rules if line.startswith("vboard/")]

    def check(self, *folders):
        return subprocess.run([CHECKER, RULES, self.tree, *folders], capture_output=True, text=True)

    def test_the_board_as_it_is_passes(self):
        self.assertGreaterEqual(len(self.folders), 10)
        result = self.check(*self.folders)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_each_include_against_the_layers_is_one_line_and_the_rest_pass(self):
        for folder, text, refused in CASES:
            with self.subTest(folder=folder, text=text):
                planted = os.path.join(self.tree, folder, "planted.h")
                with open(planted, "w") as f:
                    f.write(text)
                result = self.check(folder)
                os.remove(planted)
                lines = result.stderr.splitlines()
                self.assertEqual(result.returncode, 1 if refused else 0, result.stderr)
                self.assertEqual(len(lines), len(refused), result.stderr)
                for line, (number, written) in zip(lines, refused):
                    owner = written.strip('"<>').replace("../", "vboard/").split("/")
                    owner = "/".join(owner[:2]) if owner[0] == "vboard" else owner[0]
                    self.assertTrue(line.startswith(
                        f"{folder}/planted.h:{number}: #include {written}: {owner} is not below "
                        f"{folder}, which may include only from itself"), line)

    def test_the_line_names_the_rule_it_breaks(self):
        with open(os.path.join(self.tree, "vboard", "board", "board.h"), "a+") as f:
            f.write('#include "vboard/energy/board_power.h"\n')
            f.seek(0)
            lines = f.read().count("\n")
        result = self.check("vboard/board")
        self.assertEqual(result.stderr,
                         f'vboard/board/board.h:{lines}: #include "vboard/energy/board_power.h": '
                         "vboard/energy is not below vboard/board, which may include only from "
                         "itself, vboard/core, vboard/mcu, vboard/radio and vboard/rf\n")

    def test_a_folder_without_a_row_is_refused(self):
        os.mkdir(os.path.join(self.tree, "vboard", "extra"))
        result = self.check("vboard/extra")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr,
                         "vboard/extra: no row for it in the layer table (vboard/CMakeLists.txt)\n")


if __name__ == "__main__":
    RULES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
