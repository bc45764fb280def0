report-creation-succeeded = The report was successfully saved to '{$file_name}'

edit-properties-page =
    .fmt-property-title = {$nick} aka "{$name}"
    .flag-read-only = readonly
    .flag-deprecated = deprecated
    .fmt-flags = ({$flags})
    .btn-special-tooltip = Set to special value NULL
    .label-not-supported = Not supported

capabilities-dialog =
    .title = Change capabilities
    .advanced-btn = Advanced
    .caps-filter-string = Filter String
    .enable-disable-filter-tooltip = Enable/Disable filter
    .unknown-property-type = This unknown type is not settable
    .cap-framerate-title = Framerate
    .cap-framerate-subtitle = The rate (expressed in frames per second or FPS) at which consecutive frames are captured. Reducing this value will reduce the system load and the recording file size.
    .cap-rate-title = Rate
    .cap-rate-subtitle = The rate or sampling frequency at which consecutive samples are captured.
    .cap-channels-title = Channels
    .cap-channels-subtitle = The number of audio channels for example 1 is mono, 2 is stereo.

advanced-source-dialog =
    .title = Change properties

advanced-encoder-dialog =
    .properties = Properties
    .capabilities = Capabilities
