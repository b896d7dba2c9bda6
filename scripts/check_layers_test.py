#!/usr/bin/env python3
"""check_layers.py on tiny made-up trees: includes downward pass; one upward, one into a sibling
job, one into an unplaced folder and those the app forbids fail with the file and line."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_layers  # noqa: E402


def make_repo(repo, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(repo, path)), exist_ok=True)
        with open(os.path.join(repo, path), "w") as f:
            f.write(text)


class CheckLayers(unittest.TestCase):
    def test_downward_and_own_includes_pass(self):
        with tempfile.TemporaryDirectory() as repo:
            make_repo(repo, {
                "engine/src/extract/job.cpp": '#include "extract/job.h"\n#include "formats/zip/zip.h"\n'
                                              '#include "common/bytes.h"\n#include "ravelbox/open.h"\n'
                                              '#include "beside.h"\n',
                "engine/src/formats/zip/zip.cpp": '#include "codecs/inflate.h"\n#include <tl/expected.hpp>\n',
                "engine/src/streams/cache.cpp": '#include "codecs/inflate.h"\n',
                "src/app/main.cpp": '#include "commands/commands.h"\n#include "update/check.h"\n',
            })
            self.assertEqual(check_layers.violations(repo), [])
            done = subprocess.run([sys.executable, os.path.join(HERE, "check_layers.py"), repo])
            self.assertEqual(done.returncode, 0)

    def test_forbidden_includes_fail_with_file_and_line(self):
        cases = [
            ("engine/src/formats/tar/tar.cpp", 1, '#include "extract/file_writers.h"\n', "above it"),
            ("engine/src/codecs/xz.cpp", 2, '// x\n#include "compress/levels.h"\n', "above it"),
            ("engine/src/compress/walk.cpp", 1, '#include "extract/safe_paths.h"\n', "another job's private headers"),
            ("engine/src/codecs/aes.cpp", 1, '#include "names/names.h"\n', "a folder of its own layer"),
            ("engine/src/detect/detect.cpp", 1, '#include "common/bytes.h"\n', "not in the layer table"),
            ("src/update/operations.h", 1, '#include "commands/args.h"\n', "update/ must not include commands/"),
            ("src/platform/gtk/restart.cpp", 1, '#include "update/operations.h"\n', "platform/ must not include update/"),
            ("src/commands/desktop/page.cpp", 1, '#include "app/window.h"\n', "commands/ must not include app/"),
        ]
        for path, line, text, rule in cases:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as repo:
                make_repo(repo, {path: text})
                found = check_layers.violations(repo)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(f"{path}:{line}:"), found)
                self.assertIn(rule, found[0])
        with tempfile.TemporaryDirectory() as repo:
            make_repo(repo, {cases[0][0]: cases[0][2]})
            done = subprocess.run([sys.executable, os.path.join(HERE, "check_layers.py"), repo], capture_output=True)
            self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
