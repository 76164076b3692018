# Starts a program archive (a .tuk that quib -p wrote) the way a packed
# executable's runtime starts it, under the system perl: TUK->import opens
# the archive named by the first argument, registers it in LibCache under
# the program name, extracts it into the private directory (TUK_TEMP) and
# runs its entry script. QUIB_TEST_INC puts entries into @INC first, behind
# the search hook (one per line; "HOOK" is a search hook of its own), to
# show which of them the entry script keeps.
use strict;
use warnings;

my $program = shift @ARGV;
$0 = $ENV{TUK_PROGNAME} = $program;
require TUK;
# A packed program has these from its FILE records (the writer loads them).
require PerlIO;
require PerlIO::scalar;
my @extra = map { $_ eq 'HOOK' ? sub { return } : $_ } grep { length } split /\n/, $ENV{QUIB_TEST_INC} // '';
@INC = (\&TUK::find_tuk, @extra, @INC);
TUK->import;
print "not an archive: $program\n";
exit 9;
