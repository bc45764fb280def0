config =
    .failed-read = Cannot read configuration file '{$filename}'
    .failed-parse = Cannot parse configuration file '{$filename}'
    .failed-serialize = Cannot serialize configuration
    .failed-create-path = Cannot create path '{$path}'
    .failed-write = Cannot write configuration file '{$filename}'
