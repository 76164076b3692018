# A bounded random loop over packed files, whole and damaged, through the
# bootstrap's own readers of the layout: the window search
# (`_locate_archive`), the cache name (`_read_cache_name`), the FILE-record
# walk (`_walk_file_records`), the check that it ended on the zip or the
# trailer (`_check_walk_end`) and the zip start (`_locate_zip`).
#
# A well-formed file must read back exactly as it was written. A damaged
# one (cut short, bytes flipped, a length field overwritten, bytes put in)
# may read as anything, but every reader must end, quickly and without
# reading more than the file holds, and may fail only with the window
# search's own messages.
#
# The loop is reproducible: TUK_FUZZ_SEED picks the seed (the one used is
# printed), TUK_FUZZ_ITERATIONS the number of files (1500 by default). A
# file that breaks a rule is kept and named in the failure.
use strict;
use warnings;
use Test::More;
use File::Copy qw(copy);
use TukTest qw(scratch_dir spit);
use PackFixture qw(load_tuk_library);

load_tuk_library();

my $seed = $ENV{TUK_FUZZ_SEED} // 20240901;
my $iterations = $ENV{TUK_FUZZ_ITERATIONS} // 1500;
srand $seed;
note "seed $seed, $iterations files";

sub random_bytes { substr(pack('L*', map { int rand 2**32 } 0 .. $_[0] / 4), 0, $_[0]) }

# Bytes that readers look for, so that damage often lands on them.
my @tokens = ('FILE', "PK\003\004", "\nTUK.pm\n", "\0CACHE", "\0\0\0\0", "\xff\xff\xff\xff");
sub noise {
    my ($length, @from) = @_;
    @from = @tokens unless @from;
    my $text = random_bytes($length);
    substr($text, int rand length $text, 0) = $from[rand @from] for 1 .. int rand 3;
    return $text;
}

sub random_name {
    my $path = join '/', map { join '', map { ('a' .. 'z', 'A' .. 'Z', '0' .. '9', '.')[rand 63] } 1 .. 1 + rand 8 }
        1 .. 1 + rand 3;
    my $r = rand;
    return $r < 0.7 ? sprintf('%08x/%s', int rand 2**32, $path)    # CRC prefix
         : $r < 0.9 ? $path                                         # none
         :            random_bytes(int rand 40);                    # anything
}

# A well-formed packed file and what its readers must find in it.
sub packed_file {
    my $loader = noise(int rand 3000);
    my @records = map { [ random_name(), noise(int rand($_ % 4 ? 600 : 70000)) ] } 1 .. int rand 8;
    my $zip = rand() < 0.7 ? "PK\003\004" . noise(int rand 4000) : undef;
    my $body = join('', map { __tuk_pl::_file_record_named(@$_) } @records) . ($zip // '');
    my $cache_name = join '', map { ('0' .. '9', 'a' .. 'f')[rand 16] } 1 .. (rand() < 0.8 ? 40 : int rand 41);
    # Data behind the trailer, without a magic that would be found first or
    # a cache name mark at its end.
    my $appended = rand() < 0.1 ? noise(int rand 300, grep { !/TUK|CACHE/ } @tokens) : '';
    $appended =~ s/\nTUK\.pm\n/-/g;
    $appended =~ s/\ATUK\.pm\n/-/;    # with the trailer's last byte it would be one
    my $bytes = $loader . $body . __tuk_pl::_archive_trailer($cache_name, length $body) . $appended;
    return {
        bytes => $bytes, start => length $loader, records => \@records,
        zip_start => defined $zip ? length($loader) + length($body) - length($zip) : undef,
        cache_name => length $appended ? undef : $cache_name,
    };
}

sub damage {
    my ($bytes) = @_;
    for (1 .. 1 + int rand 3) {
        my $at = int rand(length($bytes) + 1);
        my $kind = int rand 5;
        if    ($kind == 0) { $bytes = substr($bytes, 0, $at) }
        elsif ($kind == 1) { substr($bytes, $at, 1) = chr int rand 256 if $at < length $bytes }
        elsif ($kind == 2) { substr($bytes, $at, 4) = pack('N', rand() < 0.5 ? int rand 2**32 : int rand 300) }
        elsif ($kind == 3) { substr($bytes, $at, 0) = noise(int rand 20) }
        else {
            # Damage near the end, where the trailer is.
            my $back = 1 + int rand 70;
            substr($bytes, -$back, 1) = chr int rand 256 if $back <= length $bytes;
        }
    }
    return $bytes;
}

# Reads a file with every reader; dies with the rule it broke.
sub read_layout {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "open $path: $!";
    my $size = -s $fh;
    my %found = (size => $size);
    local $SIG{ALRM} = sub { die "a reader did not end within 10 seconds\n" };
    alarm 10;
    my $start = eval { __tuk_pl::_locate_archive($fh, $size, 'F') };
    if (my $error = $@) {
        die "the window search failed with an unexpected error: $error"
            unless $error =~ /\A(?:seek|read) failed on "F": /;
        alarm 0;
        return \%found;
    }
    $found{start} = $start;
    $found{cache_name} = __tuk_pl::_read_cache_name($fh, $size);
    if (defined $start) {
        die "archive start $start outside the file" if $start < 0 || $start > $size;
        my ($records, $read) = ([], 0);
        my ($marker, $pos) = __tuk_pl::_walk_file_records($fh, $start, sub {
            push @$records, [@_];
            $read += 12 + length($_[0]) + length($_[1]);
        });
        die "the walk read $read bytes of records from a file of $size" if $read > $size;
        die "the walk ended at $pos, outside the file" if $pos < $start || $pos > $size;
        $found{records} = $records;
        no warnings 'once';    # the bootstrap's variable, loaded at run time
        local $__tuk_pl::progname = 'F';
        $found{walk_end} = eval { __tuk_pl::_check_walk_end($fh, $marker, $pos); 'intact' } // $@;
        die "after the end check the handle is not after the walk's last 4 bytes\n"
            unless tell($fh) == $pos + length $marker;
        $found{zip_start} = __tuk_pl::_locate_zip($marker, $pos);
    }
    alarm 0;
    return \%found;
}

my $scratch = scratch_dir();
my $file = "$scratch/packed";
my ($whole, $damaged, @broken) = (0, 0);
for my $i (1 .. $iterations) {
    my $case = packed_file();
    my $is_damaged = rand() < 0.75;
    my $bytes = $is_damaged ? damage($case->{bytes}) : $case->{bytes};
    spit($file, $bytes);
    my $found = eval { read_layout($file) };
    my $problem = $@;
    if (!$problem && !$is_damaged) {
        my $want = { size => length $bytes, start => $case->{start}, records => $case->{records},
                     walk_end => 'intact', zip_start => $case->{zip_start},
                     cache_name => $case->{cache_name} };
        $problem = "a whole file reads back otherwise\n" unless Test::More::_deep_check($found, $want);
    }
    if ($problem) {
        my $kept = "$scratch/../random-layout-$seed-$i";
        copy($file, $kept);
        push @broken, "file $i (kept as $kept): $problem";
    }
    $is_damaged ? $damaged++ : $whole++;
}

is_deeply \@broken, [], "$whole whole and $damaged damaged files read by the rules";

done_testing;
