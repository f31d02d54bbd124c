# The UI tests read and write the note store's file directly.
target_link_libraries(${exe} PRIVATE SQLite::SQLite3)
