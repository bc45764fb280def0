report-creation-succeeded = The report was successfully saved to '{$file_name}'

# Translate some undocumented gstreamer properties
GST_AUDIO_BASE_SRC_SLAVE_RESAMPLE = Resample to match the master clock
GST_AUDIO_BASE_SRC_SLAVE_RE_TIMESTAMP = Retimestamp output buffers with master clock time
GST_AUDIO_BASE_SRC_SLAVE_SKEW = Adjust capture pointer when master clock drifts too much
GST_AUDIO_BASE_SRC_SLAVE_NONE = No adjustment is done
