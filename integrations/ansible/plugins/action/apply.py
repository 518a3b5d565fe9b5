# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)
"""kvr.devices.apply on the controller.

Reads the profile and the device table named by profile_src and devices_src
(searched like copy's src, in the role's or playbook's files/ too, Vault
files decrypted) and turns inline structures into text, so that the module
gets each as one string in profile_content and devices_content. Those
options are no_log: a single string keeps them out of every log without
masking the MACs and addresses of the result, which a list's elements would.

The module writes that text into its own temporary folder on the managed
host. That folder is the task's remote temporary folder, made here also
when pipelining would not make one, so that the controller removes it when
the module has ended, however it ended (async_wrapper does so for async
tasks, also after the time limit)."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.kvr.devices.plugins.module_utils import kvrctl as kc

# Each controller file option, its inline option, and how inline content
# becomes text.
_INPUTS = (('profile_src', 'profile_content', kc.profile_text),
           ('devices_src', 'devices_content', kc.devices_text))


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def _read_controller_file(self, option, src):
        path = self._find_needle('files', src)
        real = self._loader.get_real_file(path, decrypt=True)
        try:
            with open(real, 'rb') as f:
                data = f.read(kc.MAX_INPUT_BYTES + 1)
        finally:
            self._loader.cleanup_tmp_file(real)
        if len(data) > kc.MAX_INPUT_BYTES:
            raise AnsibleError('%s %s is larger than 1 MiB' % (option, src))
        return kc.utf8_text(data, '%s %s' % (option, src))

    def module_args(self):
        """The task's arguments as the module gets them."""
        args = dict(self._task.args)
        for src, content, as_text in _INPUTS:
            if args.get(src) is not None:
                if args.get(content) is not None:
                    raise AnsibleError('%s and %s are mutually exclusive' % (src, content))
                args[content] = self._read_controller_file(src, args.pop(src))
            elif args.get(content) is not None:
                args[content] = as_text(args[content])
        return args

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        self._supports_async = True
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        wrap_async = self._task.async_val and not self._connection.has_native_async
        try:
            args = self.module_args()
        except (AnsibleError, kc.InputError) as e:
            result.update(failed=True, msg=to_text(e))
            return result
        try:
            if not wrap_async and self._connection._shell.tmpdir is None:
                self._make_tmp_path()
            result.update(self._execute_module(module_name='kvr.devices.apply', module_args=args,
                                               task_vars=task_vars, wrap_async=wrap_async))
        finally:
            if not wrap_async:
                self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
