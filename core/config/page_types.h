#pragma once
// Page type ids: the argument of the wizard sheet's page factory, and the
// result of operations that decide which page follows.

namespace kvr {

enum PageType : int {
    PAGE_WELCOME = 1,
    PAGE_DISCOVERY = 2,
    PAGE_IP_SETTINGS = 3,
    PAGE_PORT_SELECTION = 5,
    PAGE_SCENARIO = 6,
    PAGE_SCENARIO_INCOMING = 7,
    PAGE_SCENARIO_INCOMING_NETWORK = 8,
    PAGE_SCENARIO_OUTGOING = 12,
    PAGE_SCENARIO_OUTGOING_TCP = 13,
    PAGE_SCENARIO_OUTGOING_UDP = 14,
    PAGE_PORT_SETTINGS = 15,
    PAGE_CONFIG_SUMMARY = 16,
    PAGE_SAVE_CONFIG = 17,
};

}  // namespace kvr
