# The board's firmware files beside the program, with the WebREPL password written from the settings.
file(GLOB FIRMWARE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/*.py)
list(FILTER FIRMWARE_SOURCES EXCLUDE REGEX "/webrepl_cfg\\.py$")
set(FIRMWARE_DIR ${RUN_DIR}/firmware)
set(FIRMWARE_OUTPUTS "")
foreach(src IN LISTS FIRMWARE_SOURCES)
    get_filename_component(name ${src} NAME)
    add_custom_command(OUTPUT ${FIRMWARE_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${src} ${FIRMWARE_DIR}/${name}
        DEPENDS ${src} VERBATIM)
    list(APPEND FIRMWARE_OUTPUTS ${FIRMWARE_DIR}/${name})
endforeach()
file(MAKE_DIRECTORY ${FIRMWARE_DIR})
file(WRITE ${CMAKE_BINARY_DIR}/generated/webrepl_cfg.py.in "PASS = '@WEBREPL_PASSWORD@'\n")
configure_file(${CMAKE_BINARY_DIR}/generated/webrepl_cfg.py.in ${FIRMWARE_DIR}/webrepl_cfg.py @ONLY)
add_custom_target(firmware_files ALL DEPENDS ${FIRMWARE_OUTPUTS})
