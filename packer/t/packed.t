#!/usr/bin/perl
# A program packed from quib's archive runs through the real launcher:
# the archive (quib -p) is joined to the launcher and the runtime's FILE
# records with tools/tuk-assemble (PackFixture), as the writer tukl will
# join them. The program uses XS modules; everything it loads comes out of
# the executable (nothing from the system's perl directories), its module
# search list is trimmed to the private directory and the archive hooks,
# a second run works from the same private directory, and a native library
# carried as a shlib/ member is the one the program maps.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use PackFixture qw(pack_program run_packed private_dirs system_perl_dirs loader_kind);
use QuibTest qw(quib write_files);

my $dir = scratch_dir();
write_files($dir, 'xs.pl' => <<'PERL');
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
PERL

my $r = quib(['-p', 'xs.pl'], cwd => $dir);
is $r->{status}, 0, 'quib -p xs.pl' or diag $r->{err};
my $packed = pack_program("$dir", zip => "$dir/xs.tuk", output => 'xs');
note 'loader: ', loader_kind();

my @system = system_perl_dirs();
for my $run (1, 2) {
    my $r = run_packed($packed, args => ['-h', 'a b'], tmpdir => "$dir");
    is $r->{status}, 0, "run $run: status 0" or diag $r->{err};
    my %lines;
    push @{ $lines{$1} }, $2 while $r->{out} =~ /^(\w+)\t(.*)$/mg;
    is $lines{result}[0], '2 6 900150983cd24fb0d6963f7d28e17f72 {"a":1,"b":[2]} time',
        "run $run: the XS modules work";
    is $lines{args}[0], '-h a b', "run $run: the arguments reach the program";
    my $temp = $lines{temp}[0];
    is_deeply [grep { $_ ne 'hook' && index($_, $temp) != 0 } @{ $lines{inc} }], [],
        "run $run: only paths below the private directory and hooks in \@INC";
    is scalar(grep { $_ eq 'hook' } @{ $lines{inc} }), 2, "run $run: the two archive hooks";
    my @from_system = grep { my $file = $_; grep { index($file, "$_/") == 0 } @system }
                      @{ $lines{loaded} }, @{ $lines{library} };
    is_deeply \@from_system, [], "run $run: nothing loaded from the system's perl";
    is_deeply [grep { index($_, "$temp/") != 0 } @{ $lines{library} }], [],
        "run $run: every extension library loaded from the private directory";
}
my @private = private_dirs("$dir");
is scalar @private, 1, 'both runs used one private directory';

SKIP: {
    skip 'Compress::Raw::Bzip2 is not installed', 1 unless grep { -f "$_/Compress/Raw/Bzip2.pm" } @INC;
    subtest 'a native library from shlib/' => sub {
        mkdir "$dir/bz";
        write_files("$dir/bz", 'bz.pl' => <<'PERL');
use Compress::Raw::Bzip2;
my ($bz) = Compress::Raw::Bzip2->new(1, 9, 0);
my $out = '';
$bz->bzdeflate('x' x 1000, $out);
$bz->bzclose($out);
print "compressed\t", length($out) < 100 ? 'yes' : 'no', "\n";
open my $maps, '<', '/proc/self/maps' or die;
my %mapped = map { m{\s(/\S*libbz2\S*)$} ? ($1 => 1) : () } <$maps>;
print "mapped\t$_\n" for sort keys %mapped;
print "temp\t$ENV{TUK_TEMP}\n";
PERL
        my $r = quib(['-p', 'bz.pl'], cwd => "$dir/bz");
        is $r->{status}, 0, 'quib -p bz.pl' or diag $r->{err};
        my $packed = pack_program("$dir/bz", zip => "$dir/bz/bz.tuk", output => 'bz');
        $r = run_packed($packed, tmpdir => "$dir/bz");
        my ($temp) = $r->{out} =~ /^temp\t(.*)$/m;
        like $r->{out}, qr/^compressed\tyes$/m, 'Compress::Raw::Bzip2 works' or diag $r->{err};
        is_deeply [ $r->{out} =~ /^mapped\t(.*)$/mg ], ["$temp/libbz2.so.1.0"],
            'libbz2 is the copy in the private directory';
    };
}

done_testing;
