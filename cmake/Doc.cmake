# The local tutorial beside the program.
file(GLOB_RECURSE DOC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*)
# Notes for developers (Markdown) stay in the tree; the tutorial is the rest.
list(FILTER DOC_SOURCES EXCLUDE REGEX "\\.md$")
set(DOC_OUTPUTS "")
foreach(src IN LISTS DOC_SOURCES)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/doc ${src})
    add_custom_command(OUTPUT ${RUN_DIR}/doc/${rel}
        COMMAND ${CMAKE_COMMAND} -E copy ${src} ${RUN_DIR}/doc/${rel}
        DEPENDS ${src} VERBATIM)
    list(APPEND DOC_OUTPUTS ${RUN_DIR}/doc/${rel})
endforeach()
file(MAKE_DIRECTORY ${RUN_DIR}/doc)
add_custom_target(doc_files ALL DEPENDS ${DOC_OUTPUTS})
