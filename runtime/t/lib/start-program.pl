# Starts a program the way the bootstrap does when its file carries no zip:
# the first argument is the program; an archive runs inside TUK->import.
use strict;
use warnings;

my $program = shift @ARGV;
$0 = $ENV{TUK_PROGNAME} = $program;
require TUK;
unshift @INC, \&TUK::find_tuk;
TUK->import;
print "not an archive: $program\n";
exit 9;
