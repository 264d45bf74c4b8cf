# Run by CPack on the staged tree before it is packed: manual pages and the
# changelog are compressed, as Debian ships them.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.1")
file(GLOB_RECURSE changelog "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(page ${pages} ${changelog})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()
