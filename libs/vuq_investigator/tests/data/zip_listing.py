# Lists a zip archive as Python's zipfile reads it, one entry a line:
#   name|method|unix mode (octal)|size|flag bits|creator system|date and time
# after checking every entry's CRC (exit status 1 and "BAD <name>" when one fails).
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        print("BAD", bad)
        sys.exit(1)
    for info in archive.infolist():
        print("|".join([info.filename, str(info.compress_type), format(info.external_attr >> 16, "o"),
                        str(info.file_size), str(info.flag_bits), str(info.create_system),
                        "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time]))
