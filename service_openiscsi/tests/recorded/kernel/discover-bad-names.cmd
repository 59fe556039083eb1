command: iscsiadm -m discoverydb -t st -p 127.0.0.1:3280 -I default --discover -o new
exit: 21
seconds: 0.30
