# The web pages, bundled into the run folder by the pages package's own build script: the three of
# the main window, the REPL page's chart (loaded when the plotter is first used) and the virtual car
# page of its own window and the class window's hidden page.
find_program(NODE node REQUIRED)
set(PAGE_OUTPUTS
    ${RUN_DIR}/blockly_index/blockly2python.html
    ${RUN_DIR}/editor/editor.html
    ${RUN_DIR}/webrepl/webrepl.html
    ${RUN_DIR}/webrepl/plotchart.js
    ${RUN_DIR}/virtualcar/virtualcar.html
    ${RUN_DIR}/class/class.html)
if(EXISTS ${CMAKE_SOURCE_DIR}/pages/build.mjs)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/pages/node_modules)
        message(FATAL_ERROR "pages/node_modules is missing: run 'npm ci' in pages/ (the README's commands do)")
    endif()
    file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pages/src/*)
    add_custom_command(OUTPUT ${PAGE_OUTPUTS}
        COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/pages/build.mjs --outdir ${RUN_DIR}
        DEPENDS ${PAGE_SOURCES} ${CMAKE_SOURCE_DIR}/pages/build.mjs ${CMAKE_SOURCE_DIR}/pages/bundleplugins.mjs ${CMAKE_SOURCE_DIR}/pages/package-lock.json
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/pages
        COMMENT "Bundling the web pages" VERBATIM)
    add_custom_target(pages ALL DEPENDS ${PAGE_OUTPUTS})
endif()
