# Run at install time for one installed ELF file (TAVRIN_SPLIT_FILE): when it carries debug
# info, that info moves to TAVRIN_SPLIT_DEBUG_DIR/.build-id/<2 hex>/<rest>.debug and the file
# keeps a debug link to it. Files without debug info or without a build id stay as they are.
execute_process(COMMAND ${TAVRIN_READELF} -S -n ${TAVRIN_SPLIT_FILE}
                OUTPUT_VARIABLE elf RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT elf MATCHES "\\.debug_info")
  return()
endif()
if(NOT elf MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(STATUS "No build id, debug info left in place: ${TAVRIN_SPLIT_FILE}")
  return()
endif()
set(debug_file ${TAVRIN_SPLIT_DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
get_filename_component(debug_folder ${debug_file} DIRECTORY)
file(MAKE_DIRECTORY ${debug_folder})
message(STATUS "Installing: ${debug_file}")
execute_process(COMMAND ${TAVRIN_OBJCOPY} --only-keep-debug --compress-debug-sections
                        ${TAVRIN_SPLIT_FILE} ${debug_file}
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${TAVRIN_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug_file}
                        ${TAVRIN_SPLIT_FILE}
                COMMAND_ERROR_IS_FATAL ANY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${debug_file})
