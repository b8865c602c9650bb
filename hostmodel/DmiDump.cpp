// (the dmidecode dump writer goes here)
