# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)
"""Makes the collection importable as ansible_collections.kvr.devices when
pytest runs from its source folder (integrations/ansible), as it is under
ansible-test: a private ansible_collections tree that links to the source."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import atexit
import os
import shutil
import sys
import tempfile

try:
    import ansible_collections.kvr.devices.plugins.module_utils.kvrctl  # noqa: F401 pylint: disable=unused-import
except ImportError:
    _ROOT = tempfile.mkdtemp(prefix='kvr-collections-')
    atexit.register(shutil.rmtree, _ROOT, True)
    os.makedirs(os.path.join(_ROOT, 'ansible_collections', 'kvr'))
    os.symlink(os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..')),
               os.path.join(_ROOT, 'ansible_collections', 'kvr', 'devices'))
    sys.path.insert(0, _ROOT)
    for _name in [m for m in sys.modules if m == 'ansible_collections' or m.startswith('ansible_collections.')]:
        del sys.modules[_name]
