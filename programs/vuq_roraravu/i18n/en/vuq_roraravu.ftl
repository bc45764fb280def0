report-creation-succeeded = The report was successfully saved to '{$file_name}'
