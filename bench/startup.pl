#!/usr/bin/perl
use strict;
use warnings;

=head1 NAME

startup.pl - start-up benchmark of packed executables, as ratios

=head1 SYNOPSIS

  perl bench/startup.pl [--build DIR] [--runs N] [--warmup N] [--instructions]

=head1 DESCRIPTION

Measures, side by side in one run, and prints medians and their ratios
(never a verdict: the goals are printed beside the ratios for reading):

=over

=item 1. warm start

C<build/bin/skysteer version> with its cache directory in place, against
C<perl client/script/skysteer.pl version>. Goal: at most 2.5 times.

=item 2. first start

The same command on an empty cache directory (a fresh TUK_TMPDIR for every
run), against the warm start. Goal: at most 3 times.

=item 3. many modules

F<bench/many_modules.pl> (over 100 modules, some of them extension
modules), packed by quib into a temporary directory, warm, against the
same script under perl.

=item 4. sizes

build/bin/skysteer and its parts: the launcher image with its payload
files, the FILE records, the zip, the trailer.

=back

Each pair runs interleaved (the order turns every round) so that the
machine's other load weighs on both sides alike. Noise is the
interquartile range over the median; the fastest run of each command is
printed too, with the ratio of the fastest runs, as what a start costs
when nothing else on the machine gets in its way. All cache directories
live in a temporary directory that is removed at the end. With B<--instructions> the runs of
1 and 3 are also counted in instructions under valgrind's callgrind, which
do not move with the machine's load.

=head1 OPTIONS

=over

=item B<--build> I<dir>

The build directory (default: F<build> in the source tree).

=item B<--runs> I<n>, B<--warmup> I<n>

Counted runs per command (default 30) and uncounted runs before them
(default 3).

=item B<--instructions>

Also count instructions with valgrind (some seconds per program).

=back

=cut

use FindBin;
use lib "$FindBin::RealBin/lib";
use File::Path qw(make_path remove_tree);
use File::Temp ();
use Getopt::Long qw(GetOptions);
use Pod::Usage qw(pod2usage);
use Time::HiRes ();

use Bench::Instructions qw(have_valgrind instructions);
use Bench::Layout qw(packed_parts payload_sizes);
use Bench::Timer qw(compare median spread timed_run);

my $root = "$FindBin::RealBin/..";
my %opt = (build => "$root/build", runs => 30, warmup => 3);
GetOptions(\%opt, 'build=s', 'runs=i', 'warmup=i', 'instructions', 'help|h')
    or pod2usage(2);
pod2usage(-verbose => 1, -exitval => 0) if $opt{help};
die "--runs must be at least 1\n" if $opt{runs} < 1;

my $bin = "$opt{build}/bin";
for my $program (qw(skysteer quib tukl)) {
    die "$bin/$program is missing: build first (scripts/build.sh)\n" unless -x "$bin/$program";
}
# The user's Perl and TUK settings would change what is measured.
delete @ENV{ grep { /\A(?:TUK_|PERL5LIB\z|PERLLIB\z|PERL5OPT\z|PERLIO\z)/ } keys %ENV };

my $work = File::Temp->newdir('tuk-bench-XXXXXX', TMPDIR => 1);
my $skysteer = "$bin/skysteer";
my @plain_skysteer = ('perl', "$root/client/script/skysteer.pl", 'version');

printf "Start-up benchmark: %d runs per command after %d warm-up runs, interleaved;\n"
     . "medians, noise = interquartile range / median; the fastest run of each\n"
     . "command is what it costs when nothing else on the machine gets in its way.\n\n",
     $opt{runs}, $opt{warmup};

# 1. Warm start.
my $warm = { argv => [$skysteer, 'version'], env => { TUK_TMPDIR => cache_base('warm') } };
timed_run($warm);    # fills the cache directory, whatever --warmup says
my ($packed, $plain) = compare_cases($warm, { argv => \@plain_skysteer });
report('1. warm start', 'goal: at most 2.5x',
       ['build/bin/skysteer version', $packed],
       ['perl client/script/skysteer.pl version', $plain]);

# 2. First start: each run gets a cache directory of its own, made and
# removed outside the timed part.
my $serial = 0;
my $first = {
    argv   => [$skysteer, 'version'],
    before => sub { return { TUK_TMPDIR => cache_base('first-' . ++$serial) } },
    after  => sub { remove_tree($_[0]{TUK_TMPDIR}) },
};
my ($fresh, $warm_again) = compare_cases($first, $warm);
report('2. first start (empty cache directory)', 'goal: at most 3x',
       ['build/bin/skysteer version, first start', $fresh],
       ['build/bin/skysteer version, warm start', $warm_again]);

# 3. Many modules, packed by quib.
my $many_script = "$root/bench/many_modules.pl";
my $many = "$work/many_modules";
my $pack_seconds = pack_with_quib($many_script, $many);
my $many_warm = { argv => [$many], env => { TUK_TMPDIR => cache_base('many') } };
my $loaded = do { local $ENV{TUK_TMPDIR} = $many_warm->{env}{TUK_TMPDIR}; `$many` // '' };
chomp $loaded;
my ($many_packed, $many_plain) = compare_cases($many_warm, { argv => ['perl', $many_script] });
report("3. many modules ($loaded when packed; quib took "
         . sprintf('%.1f s', $pack_seconds) . ')', '',
       ['bench/many_modules.pl packed by quib, warm', $many_packed],
       ['perl bench/many_modules.pl', $many_plain]);

# 4. Sizes.
report_sizes($skysteer);

if ($opt{instructions}) {
    if (have_valgrind()) {
        report_instructions('1. warm start', $warm, { argv => \@plain_skysteer });
        report_instructions('3. many modules', $many_warm, { argv => ['perl', $many_script] });
    }
    else {
        print "\n--instructions: valgrind is not installed (scripts/install-deps.sh bench)\n";
    }
}

sub cache_base {
    my ($name) = @_;
    my $dir = "$work/$name";
    make_path($dir, { mode => 0700 });
    return $dir;
}

sub compare_cases {
    my (@cases) = @_;
    return compare(runs => $opt{runs}, warmup => $opt{warmup}, cases => \@cases);
}

sub pack_with_quib {
    my ($script, $output) = @_;
    my $start = Time::HiRes::time();
    system('perl', "$bin/quib", '-o', $output, $script) == 0
        or die "quib could not pack $script\n";
    return Time::HiRes::time() - $start;
}

sub report {
    my ($title, $goal, @rows) = @_;
    print "$title\n";
    for my $row (@rows) {
        my ($label, $times) = @$row;
        printf "  %-46s %8.1f ms  noise %3.0f%%  fastest %6.1f ms\n", $label,
            median($times) * 1000, spread($times) * 100, fastest($times) * 1000;
    }
    my ($first, $second) = map { $_->[1] } @rows;
    printf "  %-46s %8.2fx%s\n  %-46s %8.2fx\n\n", 'ratio of the medians',
        median($first) / median($second), $goal ? "   ($goal)" : '',
        'ratio of the fastest runs', fastest($first) / fastest($second);
}

sub fastest {
    my ($times) = @_;
    my ($min) = sort { $a <=> $b } @$times;
    return $min;
}

sub report_sizes {
    my ($path) = @_;
    my $parts = packed_parts($path, bootstrap => "$root/bootstrap/tuk.pl");
    my @payload = payload_sizes("$opt{build}/host/tuk-launcher-payload.txt");
    my $payload_total = 0;
    $payload_total += $_->[1] for @payload;
    print "4. sizes of build/bin/skysteer\n";
    my $line = sub { printf "  %-46s %10s bytes%s\n", $_[0], commas($_[1]), $_[2] // '' };
    $line->('whole file', $parts->{file});
    $line->('launcher image', $parts->{loader});
    $line->("  payload file $_->[0]", $_->[1]) for @payload;
    $line->('  launcher code and data', $parts->{loader} - $payload_total);
    $line->('FILE records', $parts->{record_bytes}, " ($parts->{records} records)");
    $line->('  modules', $parts->{module_bytes}, " ($parts->{module_records})");
    $line->('  extension libraries', $parts->{library_bytes}, " ($parts->{library_records})");
    $line->('zip', $parts->{zip}, " ($parts->{zip_members} members)");
    $line->('trailer', $parts->{trailer});
}

sub report_instructions {
    my ($title, $packed_case, $plain_case) = @_;
    my $packed_count = instructions($packed_case->{argv}, env => $packed_case->{env});
    my $plain_count = instructions($plain_case->{argv}, env => $plain_case->{env});
    printf "\n%s in instructions (callgrind)\n  %-46s %14s\n  %-46s %14s\n  %-46s %8.2fx\n",
        $title, 'packed', commas($packed_count), 'perl', commas($plain_count),
        'ratio', $packed_count / $plain_count;
}

sub commas {
    my ($n) = @_;
    1 while $n =~ s/^(\d+)(\d{3})/$1,$2/;
    return $n;
}
