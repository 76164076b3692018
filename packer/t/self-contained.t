#!/usr/bin/perl
# Self-contained: executables quib writes run in a root that holds nothing
# but glibc, /dev/null and /tmp: a program with XS modules twice from its
# cache directory and once in clean mode, and skysteer, packed from
# client/script/skysteer.pl, driving the simulator through 127.0.0.1 from
# inside the root (connect, guide, dither, appstate, stop).
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../../sim/t/lib";
use Test::More;
use TukTest qw(scratch_dir bin source_dir);
use BareRoot qw(bare_root_unavailable make_bare_root run_in_root no_perl_in_root);
use SimControl;
use PackFixture qw(parse_report);
use QuibTest qw(quib data_file);

plan skip_all => 'build/bin/tukl is not built' unless -x bin('tukl');
if (my $reason = bare_root_unavailable()) { plan skip_all => $reason }

my $root = make_bare_root(scratch_dir());
my $outside = scratch_dir();

# [file in the root, quib's arguments]
my @programs = (
    ['xs',       [data_file('xs.pl')]],
    ['xs-clean', ['--clean', data_file('xs.pl')]],
    ['skysteer', [source_dir() . '/client/script/skysteer.pl']],
);
for my $program (@programs) {
    my ($name, $args) = @$program;
    my $r = quib([ '-o', "$root/$name", @$args ], env => { TUK_TMPDIR => "$outside" });
    is $r->{status}, 0, "quib -o $name" or diag $r->{err};
}

no_perl_in_root($root);

sub in_root { return run_in_root($root, [@_]) }

subtest 'a program with XS modules' => sub {
    for my $run (['/xs', 'cache mode, first run'], ['/xs', 'cache mode, second run'], ['/xs-clean', 'clean mode']) {
        my ($program, $what) = @$run;
        my $r = in_root($program, 'x');
        is $r->{status}, 0, "$what: runs" or diag $r->{err};
        is parse_report($r->{out})->{result}[0], '2 6 900150983cd24fb0d6963f7d28e17f72 {"a":1,"b":[2]} time',
            "$what: POSIX, List::Util, Storable, Digest::MD5, JSON::PP, Time::HiRes work";
    }
    my @private = map { s{\A\Q$root\E}{}r } grep { -d } glob("$root/tmp/tuk-*/*");
    is scalar(@private), 1, 'one cache directory, nothing left of the clean run' or diag "@private";
    like $private[0] // '', qr{\A/tmp/tuk-6162/cache-[0-9a-f]{40}\z}, 'named after the executable';
};

subtest 'skysteer drives the simulator' => sub {
    my $sim = SimControl->start(qw(--time-scale 0.02));
    my $host = '127.0.0.1:' . $sim->port;
    # [command words, the line it ends with]
    my @commands = (
        [['connect'],                   "connected\n"],
        [[qw(guide 1.5 8 300)],         "guiding started\n"],
        [[qw(dither 3 1.5 8 300)],      "dither complete\n"],
        [['appstate'],                  "Guiding\n"],
        [['stop'],                      "stopped\n"],
    );
    for my $command (@commands) {
        my ($words, $last) = @$command;
        my $r = in_root('/skysteer', '-h', $host, @$words);
        is $r->{status}, 0, "skysteer @$words: status 0" or diag $r->{err};
        like $r->{out}, qr/\Q$last\E\z/, "skysteer @$words: " . ($last =~ s/\n//r);
    }
    $sim->stop;
};

done_testing;
