// (the dmidecode reader test goes here)
