# A program that uses XS modules and reports what it sees: its results,
# arguments, private directory, module search list, where each loaded
# module came from and the extension libraries it loaded.
use strict;
use warnings;
use POSIX qw(floor);
use List::Util qw(sum);
use Storable qw(freeze thaw);
use Digest::MD5 qw(md5_hex);
use JSON::PP;
use Time::HiRes ();

my $data = thaw(freeze({ n => [1, 2, 3] }));
print "result\t", join(' ', floor(2.5), sum(@{ $data->{n} }), md5_hex('abc'),
    JSON::PP->new->canonical->encode({ a => 1, b => [2] }), Time::HiRes::time() > 1e9 ? 'time' : 'no time'), "\n";
print "args\t@ARGV\n";
print "temp\t$ENV{TUK_TEMP}\n";
print "inc\t", (ref $_ ? 'hook' : $_), "\n" for @INC;
print "loaded\t$INC{$_}\n" for sort grep { !ref $INC{$_} } keys %INC;
print "library\t$_\n" for @DynaLoader::dl_shared_objects;
if (open my $maps, '<', '/proc/self/maps') {
    my %mapped = map { m{\s(/\S+)$} ? ($1 => 1) : () } <$maps>;
    print "mapped\t$_\n" for sort keys %mapped;
}
