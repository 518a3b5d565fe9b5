# The release named by the package files is the project's version, and the
# desktop entry starts the launcher with the installed icon.
#   cmake -DVERSION=x -DAPP_ID=id -DPACKAGING=dir -P check_versions.cmake
cmake_minimum_required(VERSION 3.22)
set(faults)

file(READ ${PACKAGING}/desktop/${APP_ID}.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]+)\"" found "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  list(APPEND faults "newest release of the AppStream metadata is '${CMAKE_MATCH_1}', not ${VERSION}")
endif()
if(NOT metainfo MATCHES "<id>${APP_ID}</id>" OR NOT metainfo MATCHES "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>")
  list(APPEND faults "AppStream id or launchable is not ${APP_ID}")
endif()

file(STRINGS ${PACKAGING}/changelog first LIMIT_COUNT 1)
string(REGEX MATCH "^kvrwiz \\(([^)]+)\\)" found "${first}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  list(APPEND faults "newest changelog entry is '${CMAKE_MATCH_1}', not ${VERSION}")
endif()

file(STRINGS ${PACKAGING}/desktop/${APP_ID}.desktop desktop)
foreach(expected "Exec=kvrrunwiz" "Icon=kvrwiz" "Type=Application")
  if(NOT expected IN_LIST desktop)
    list(APPEND faults "desktop entry lacks ${expected}")
  endif()
endforeach()
list(FILTER desktop INCLUDE REGEX "^Categories=")
if(NOT desktop MATCHES "(^|=|;)Network;" OR NOT desktop MATCHES "(^|=|;)Settings;")
  list(APPEND faults "desktop entry categories are '${desktop}', not Network and Settings")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "package files:\n  ${text}")
endif()
message(STATUS "version ${VERSION} in the AppStream metadata and the changelog; desktop entry starts kvrrunwiz")
