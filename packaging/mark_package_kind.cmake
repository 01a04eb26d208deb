# Run by CPack once the files are staged and before they are packed: writes the installer kind
# of the package being made into the staged program (scripts/set-package-kind), so that the
# updater asks for the same kind of package.
set(kind_of_generator_DEB deb)
set(kind "${kind_of_generator_${CPACK_GENERATOR}}")
if(NOT kind)
  message(FATAL_ERROR "no installer kind is known for the CPack generator ${CPACK_GENERATOR}")
endif()
set(program "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/quillet")
execute_process(COMMAND python3 "${CPACK_QUILLET_SET_PACKAGE_KIND}" "${program}" "${kind}"
                COMMAND_ERROR_IS_FATAL ANY)
