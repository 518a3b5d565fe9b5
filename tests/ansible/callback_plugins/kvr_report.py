# A stdout callback for the tests: the whole run as one JSON object on
# standard output at the end -
#   {"plays": [{"play": {"name"}, "tasks": [{"task": {"name"}, "hosts": {HOST: RESULT}}]}],
#    "stats": {HOST: {"ok", "changed", "failures", "unreachable", "skipped", ...}}}
# (ansible-core has no JSON callback of its own.)
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'kvr_report'

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.plays = []
        self.tasks = {}

    def v2_playbook_on_play_start(self, play):
        self.plays.append({'play': {'name': play.get_name()}, 'tasks': []})

    def v2_playbook_on_task_start(self, task, is_conditional):
        entry = {'task': {'name': task.get_name()}, 'hosts': {}}
        self.tasks[task._uuid] = entry
        self.plays[-1]['tasks'].append(entry)

    def _record(self, result, **extra):
        r = dict(result._result)
        r.update(extra)
        entry = self.tasks.get(result._task._uuid)
        if entry is not None:
            entry['hosts'][result._host.get_name()] = r

    def v2_runner_on_ok(self, result):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        summary = {h: stats.summarize(h) for h in sorted(stats.processed)}
        self._display.display(json.dumps({'plays': self.plays, 'stats': summary}, default=str))
