#!/usr/bin/env python3
"""The layer check on small trees: what it must refuse, and what it must let through."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tools'))
import check_layers  # noqa: E402


class LayerCheck(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = folder.name
        files = {'app/CMakeLists.txt': 'set(CORVALE_APP_FOLDERS base store web)\n', **files}
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                out.write(text)
        return root

    def test_refuses_each_kind_of_fault_naming_file_and_line(self):
        root = self.tree({
            'app/store/storage.h': '#pragma once\n#include "app/base/clock.h"\n#include "app/web/handler.h"\n',
            'app/base/clock.h': '#include "vandrel/client.h"\n',
            'app/web/handler.cpp': '#include "app/handler.h"\n#include "tests/fakes/fake_clock.h"\n',
            'vandrel/client.h': '#include "app/base/log.h"\n#include "app/store/storage.h"\n',
            'analysis/grid.h': '#include "vandrel/client.h"\n',
            'tests/fakes/fake.h': '#include "app/old_flat.h"\n',
        })
        self.assertEqual(sorted(check_layers.check(root)), sorted([
            'app/store/storage.h:3: store includes web, which comes later',
            'app/base/clock.h:1: base includes the library vandrel',
            'app/web/handler.cpp:1: includes app/handler.h, which is in no folder of app/',
            'app/web/handler.cpp:2: includes test code',
            'vandrel/client.h:2: vandrel includes app/store, not only app/base',
            'analysis/grid.h:1: analysis includes the library vandrel',
            'tests/fakes/fake.h:1: includes app/old_flat.h, which is in no folder of app/',
        ]))

    def test_lets_downward_and_own_includes_through(self):
        root = self.tree({
            'app/web/handler.h': '#include "app/web/routes.h"\n#include "app/store/storage.h"\n#include <vector>\n',
            'app/store/storage.cpp': '#include "vandrel/client.h"\n#include "app/base/clock.h"\n',
            'terrasculpt/link.h': '#include "vandrel/client.h"\n#include "app/base/log.h"\n',
            'tests/fakes/site.h': '#include "app/web/handler.h"\n#include "tests/fakes/fake_clock.h"\n',
        })
        self.assertEqual(check_layers.check(root), [])


if __name__ == '__main__':
    unittest.main()
