# Logging
log-written-to = Log is written to '{$file_name}'
