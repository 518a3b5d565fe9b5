# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options of every module of kvr.devices: which kvrctl runs, with
    # which settings, and where it searches. They form the action group
    # kvr.devices.kvrctl, so module_defaults can set them once.
    DOCUMENTATION = r'''
options:
  kvrctl:
    description:
      - The kvrctl program on the managed host, a name searched in C(PATH) or a path.
    type: str
    default: kvrctl
  config:
    description:
      - The settings file of kvrctl on the managed host, handed to it as C(KVR_CONFIG).
      - Without it kvrctl reads its usual settings file.
    type: path
  interface:
    description:
      - Local IPv4 addresses to search through, instead of every interface.
    type: list
    elements: str
    default: []
  port:
    description:
      - UDP port of the discovery protocol, from 1 to 65535.
      - Without it kvrctl takes the one of its settings (2362 unless changed).
    type: int
  local_port:
    description:
      - Fixed local UDP port of the search, from 0 to 65535, so that a host firewall can let
        the answers in (2363 is suggested; 0 lets the system choose).
      - Without it kvrctl takes the one of its settings.
    type: int
notes:
  - The options I(kvrctl), I(config), I(interface), I(port) and I(local_port) can be set once
    for every module of the collection with C(module_defaults) and the group
    C(group/kvr.devices.kvrctl).
'''
