# Build-time settings live in settings.json at the top of the tree; this turns them into a header.
file(READ ${CMAKE_SOURCE_DIR}/settings.json SETTINGS_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/settings.json)

string(JSON WEBREPL_PASSWORD GET "${SETTINGS_JSON}" webreplPassword)
string(JSON MAKER_NAME GET "${SETTINGS_JSON}" makerName)
string(JSON MAKER_SITE GET "${SETTINGS_JSON}" makerSite)
string(JSON HELP_SITE GET "${SETTINGS_JSON}" helpSite)

# The password goes into a page script unquoted and the board keeps nine characters.
if(NOT WEBREPL_PASSWORD MATCHES "^[0-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
    message(FATAL_ERROR "settings.json: webreplPassword must be 1 to 9 decimal digits, got '${WEBREPL_PASSWORD}'")
endif()
if(MAKER_NAME MATCHES "[\"\\\\]")
    message(FATAL_ERROR "settings.json: makerName must not hold quotes or backslashes")
endif()
foreach(site IN ITEMS MAKER_SITE HELP_SITE)
    if(NOT ${site} MATCHES "^[A-Za-z0-9.-]+$")
        message(FATAL_ERROR "settings.json: ${site} must be a plain host name, got '${${site}}'")
    endif()
endforeach()

string(JSON UPGRADE_COUNT LENGTH "${SETTINGS_JSON}" upgradeFiles)
set(UPGRADE_FILES_CXX "")
set(UPGRADE_FILES "")
math(EXPR UPGRADE_LAST "${UPGRADE_COUNT} - 1")
foreach(i RANGE ${UPGRADE_LAST})
    string(JSON name GET "${SETTINGS_JSON}" upgradeFiles ${i})
    # A name enters a page script and the board's file system: plain file names only.
    if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
        message(FATAL_ERROR "settings.json: upgrade file name '${name}' is not a plain file name")
    endif()
    string(APPEND UPGRADE_FILES_CXX "QStringLiteral(\"${name}\"), ")
    list(APPEND UPGRADE_FILES ${name})
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/buildsettings.h.in ${CMAKE_BINARY_DIR}/generated/buildsettings.h @ONLY)
