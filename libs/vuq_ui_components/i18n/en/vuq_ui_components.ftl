third-party-licenses = Third party licenses
    .not-found = No licenses found from third party vendors
    .not-found-desc = The directory containing the third party licenses cannot be found in the installation
