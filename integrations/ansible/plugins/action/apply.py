# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)
"""kvr.devices.apply on the controller: reads the profile and the device
table named by profile_src and devices_src (searched like copy's src, in the
role's or playbook's files/ too) and hands their text to the module, which
writes them into a private directory on the managed host."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

# The largest file kvrctl reads as a profile or a table.
_MAX_BYTES = 1024 * 1024


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def _read_controller_file(self, src):
        path = self._find_needle('files', src)
        real = self._loader.get_real_file(path, decrypt=True)
        try:
            with open(real, 'rb') as f:
                data = f.read(_MAX_BYTES + 1)
        finally:
            self._loader.cleanup_tmp_file(real)
        if len(data) > _MAX_BYTES:
            raise AnsibleError('%s is larger than 1 MiB' % src)
        return to_text(data, errors='surrogate_or_strict')

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        try:
            for src, content in (('profile_src', 'profile_content'), ('devices_src', 'devices_content')):
                if args.get(src) is None:
                    continue
                if args.get(content) is not None:
                    raise AnsibleError('%s and %s are mutually exclusive' % (src, content))
                args[content] = self._read_controller_file(args.pop(src))
        except AnsibleError as e:
            result.update(failed=True, msg=to_text(e))
            return result
        result.update(self._execute_module(module_name='kvr.devices.apply', module_args=args,
                                           task_vars=task_vars))
        return result
