# Run by CPack on the staged tree before it is packed: manual pages and the
# changelog are compressed, as Debian ships them, and the package's lintian
# overrides are added (they belong to the package, not to `make install`).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.1")
file(GLOB_RECURSE changelog "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(page ${pages} ${changelog})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()

file(GLOB roots LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share")
foreach(share ${roots})
  file(MAKE_DIRECTORY ${share}/lintian/overrides)
  file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides ${share}/lintian/overrides/eoltools)
endforeach()
