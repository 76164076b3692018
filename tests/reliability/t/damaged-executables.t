# Copies of skysteer cut short or with damaged bytes, each run once with a
# base directory, a home and a working directory of its own: every run
# ends by itself (no signal, no hang) with a failure status and a message
# that names the damage in its first line, and writes nothing outside its
# private directory. Damage that leaves the program whole (a wrong size in
# the central directory) runs the whole program.
#
# A damaged copy shares its cache directory with the intact skysteer (the
# trailer names it): the intact one still runs there afterwards, and no
# file of that cache differs from what it carries. (Files the damaged run
# could not extract may be missing: the runtime serves them from the zip.)
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir slurp);
use PackedSkysteer qw(skysteer skysteer_copy run_skysteer private_dirs user_dir files_below
                      cache_problems layout plain_version);

my $layout = layout();
my $intact = slurp(skysteer());
my ($start, $zip_start, $size) = @{$layout}{qw(start zip_start size)};
my @records = @{ $layout->{records} };
my ($module) = grep { $_->[0] =~ m{/Getopt/Std\.pm\z|/File/Spec/Unix\.pm\z} } @records;
my ($library) = grep { $_->[0] =~ m{/auto/Fcntl/Fcntl\.so\z} } @records;
my $middle = $records[ @records / 2 ];
die 'skysteer lacks the records this test damages' unless $module && $library;

# Where a central-directory entry of the zip begins, by its member name.
sub central_entry {
    my ($name) = @_;
    my $at = $zip_start;
    while (($at = index($intact, "PK\001\002", $at)) >= 0) {
        my $length = unpack('v', substr($intact, $at + 28, 2));
        return $at if substr($intact, $at + 46, $length) eq $name;
        $at += 4;
    }
    die "no central-directory entry for $name";
}

sub cut_at { my ($at) = @_; return sub { substr($_[0], 0, $at) } }
sub flip_at {
    my ($at, $mask) = @_;
    return sub { my $bytes = $_[0]; substr($bytes, $at, 1) ^= chr($mask // 0x55); $bytes };
}
sub put_at {
    my ($at, $text) = @_;
    return sub { my $bytes = $_[0]; substr($bytes, $at, length $text) = $text; $bytes };
}
my $app = $layout->{zip}->memberNamed('script/skysteer.pl');
my $header_of = sub { $_[0][1] - 8 - length($_[0][0]) - 4 };    # where a record's "FILE" is

my $no_archive = qr/\A\S+ carries no packed archive \(is the file cut short or damaged\?\), and no TUK is installed to run it without one\n\z/;
my $astray = qr/\A\S+ is damaged: its FILE records end at byte \d+ on neither a zip nor the archive trailer; replace it with an intact copy\n/;
my $crc = qr/\A\S+ is damaged: its FILE record "[^"]+" does not match its CRC-32; replace it with an intact copy\n/;
my $zip = qr/\A\S+ is damaged: its zip cannot be read \(.+\); replace it with an intact copy\n\z/;
my $whole = undef;    # the program runs as if nothing were damaged

my @cases = (
    [ 'cut inside the first record',        cut_at($start + 10),                                 $no_archive ],
    [ 'cut inside the FILE records',        cut_at($middle->[1] + 5),                            $no_archive ],
    [ 'cut inside the zip',                 cut_at(int(($zip_start + $size) / 2)),               $no_archive ],
    [ 'cut inside the trailer',             cut_at($size - 20),                                  $no_archive ],
    [ 'the last byte cut off',              cut_at($size - 1),                                   $no_archive ],
    [ 'a record marker flipped',            flip_at($header_of->($middle) + 1, 0x01),            $astray ],
    [ 'a name length flipped',              flip_at($header_of->($middle) + 6, 0x01),            qr/is damaged: / ],
    [ 'a name length made huge',            flip_at($header_of->($middle) + 4, 0x80),            qr/is damaged: / ],
    [ 'a content length flipped',           flip_at($middle->[1] - 2, 0x01),                     qr/is damaged: / ],
    [ 'a CRC digit changed',                flip_at($middle->[1] - 4 - length($middle->[0]), 0x01), $crc ],
    [ 'a byte of a module flipped',         flip_at($module->[1] + length($module->[2]) / 2),    $crc ],
    [ 'a byte of a library flipped',        flip_at($library->[1] + length($library->[2]) / 2),  $crc ],
    [ 'the zip\'s first local header flipped', flip_at($zip_start, 0x01),                        $astray ],
    [ 'the end of central directory broken', put_at($size - 58 - 22, 'XXXX'),                    $zip ],
    [ 'a central-directory entry broken',   put_at(central_entry('script/main.pl'), 'XXXX'),     $zip ],
    [ 'a central-directory CRC changed',
      flip_at(central_entry('script/skysteer.pl') + 16),
      qr{Can't extract script/skysteer\.pl: its data does not match its CRC-32 \(the archive is damaged\)} ],
    [ 'a central-directory size made 3',
      put_at(central_entry('script/skysteer.pl') + 24, pack('V', 3)), $whole ],
    [ 'a central-directory offset wrong',
      put_at(central_entry('script/skysteer.pl') + 42, pack('V', $start)),
      qr{Can't extract script/skysteer\.pl: } ],
    [ 'a byte of the program\'s zip data flipped',
      flip_at($app->dataOffset + int($app->compressedSize / 2)),
      qr{Can't extract script/skysteer\.pl: } ],
);

for my $case (@cases) {
    my ($name, $damage, $message) = @$case;
    subtest $name => sub {
        my $dir = scratch_dir();
        mkdir "$dir/$_" or die "$dir/$_: $!" for qw(base home work);
        my $copy = skysteer_copy("$dir/work", $damage->($intact));
        my $r = run_skysteer("$dir/base", ['version'], program => $copy, cwd => "$dir/work",
                             env => { HOME => "$dir/home" }, timeout => 60);
        ok !$r->{timed_out}, 'ended within the time limit';
        ok !$r->{signal}, 'not ended by a signal' or diag "signal $r->{signal}";
        if ($message) {
            ok defined $r->{status} && $r->{status} != 0, 'a failure status';
            like $r->{err}, $message, 'the message names the damage';
            is $r->{out}, '', 'the program did not run';
        }
        else {
            is $r->{status}, 0, 'status 0' or diag $r->{err};
            is $r->{out}, plain_version(), 'the whole program ran';
        }

        is_deeply [ files_below("$dir/home"), grep { $_ ne 'skysteer' } files_below("$dir/work") ], [],
            'nothing written into the home or the working directory';
        is_deeply [ grep { $_ ne user_dir("$dir/base") } glob("$dir/base/*") ], [],
            'nothing in the base directory but the user directory';
        is_deeply [ grep { !m{/(?:cache|temp)-[^/]+\z} || !-d } glob(user_dir("$dir/base") . '/*') ], [],
            'nothing in the user directory but private directories';

        # The intact skysteer, in the cache the damaged copy used.
        my $next = run_skysteer("$dir/base", ['version'], cwd => "$dir/work");
        is $next->{status}, 0, 'the intact skysteer runs afterwards' or diag $next->{err};
        is $next->{out}, plain_version(), 'with the plain script\'s output';
        my $private = user_dir("$dir/base") . "/cache-$layout->{cache_name}";
        ok -d $private, 'in its own cache directory';
        is_deeply [ cache_problems($private) ], [], 'no file there differs from what it carries';
    };
}

done_testing;
