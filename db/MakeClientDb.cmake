# Creates the empty store DB_FILE from SCHEMA with the sqlite3 shell, unless the file exists.
if(NOT EXISTS "${DB_FILE}")
  execute_process(COMMAND sqlite3 "${DB_FILE}" INPUT_FILE "${SCHEMA}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${DB_FILE}")
    message(FATAL_ERROR "cannot create ${DB_FILE} from ${SCHEMA}")
  endif()
endif()
