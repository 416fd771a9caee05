# Run by `cmake --install`: copies every folder of the build's run folder into the installed data
# folder. XIAOCHE_RUN_DIR and XIAOCHE_DATA_DIR are set by the install rules before this runs.
file(GLOB entries LIST_DIRECTORIES true "${XIAOCHE_RUN_DIR}/*")
set(found FALSE)
foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    if(IS_DIRECTORY "${entry}" AND NOT name MATCHES "^\\.")
        file(INSTALL "${entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${XIAOCHE_DATA_DIR}" USE_SOURCE_PERMISSIONS)
        set(found TRUE)
    endif()
endforeach()
if(NOT found)
    message(FATAL_ERROR "${XIAOCHE_RUN_DIR} holds no data folders: build the program first")
endif()
