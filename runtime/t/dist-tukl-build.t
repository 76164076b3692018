#!/usr/bin/perl
# The dist command -p of the real tukl on real MakeMaker distributions (one
# pure-Perl, one XS), and the archives it builds at work: with tukl -A, and
# with "use TUK" under the system perl, the XS library coming out of the
# archive into the private directory.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Config;
use Digest::SHA qw(sha1_hex);
use File::Path ();
use TukTest qw(run_program scratch_dir slurp spit source_dir);
use TukDistFixture qw(write_pure_dist write_xs_dist read_zip run_tukl tukl_unavailable);
use TUK::Dist qw(manifest_text);

if (my $reason = tukl_unavailable()) { plan skip_all => $reason }

my $SUFFIX = "$Config{archname}-$Config{version}.tuk";
my $PURE = "Foo-Bar-0.01-$SUFFIX";
my $XS = "Foo-XS-0.02-$SUFFIX";
my $scratch = scratch_dir();
my $tmpdir = "$scratch/tmp";
my $home = "$scratch/home";
File::Path::mkpath([ $tmpdir, $home ]);

# The archive's members, its MANIFEST listing exactly its files, and its
# META.yml being the metadata MakeMaker wrote for the distribution.
sub check_archive {
    my ($path, $dist, @members) = @_;
    my $zip = eval { read_zip($path) };
    ok($zip, "$path: a zip archive") or return;
    ok($zip->memberNamed($_), "member $_") for 'MANIFEST', 'META.yml', @members;
    my @files = sort grep { !m{/\z} } $zip->memberNames;
    is($zip->contents('MANIFEST'), manifest_text(@files), 'MANIFEST: every file, framed');
    is($zip->contents('META.yml'), slurp("$dist/MYMETA.yml"), "META.yml: the distribution's metadata");
}

my $pure = write_pure_dist("$scratch/pure");
my $xs = write_xs_dist("$scratch/xs");

subtest 'tukl -p in a distribution directory' => sub {
    my $r = run_tukl(['-p'], tmpdir => $tmpdir, cwd => $pure);
    is($r->{status}, 0, 'runs') or diag($r->{err});
    like($r->{out}, qr/^Writing Makefile for Foo::Bar$/m, 'the distribution is built first');
    like($r->{out}, qr{^Successfully created binary distribution '\Q$PURE\E'\.\nIts contents are accessible in compliant browsers as:\n    jar:file://\Q$pure/$PURE\E!/MANIFEST\n}m,
         'name-version-suffix, in the distribution directory');
    check_archive("$pure/$PURE", $pure, qw(lib/Foo/Bar.pm script/foo-bar man1/foo-bar.1p man3/Foo::Bar.3pm));
};

subtest 'tukl -p with two directory words' => sub {
    # The second word is relative: it still means what it meant where tukl
    # started, after the first build went into its directory and back.
    my $r = run_tukl(['-p', $xs, '../pure'], tmpdir => $tmpdir, cwd => $home);
    is($r->{status}, 0, 'runs') or diag($r->{err});
    like($r->{out}, qr/created binary distribution '\Q$XS\E'.*created binary distribution '\Q$PURE\E'/s,
         'one archive per word, in order');
    ok(!-e "$xs/$XS" && !-e "$pure/$PURE", 'none is left in the distribution directories');
    check_archive("$home/$XS", $xs, 'lib/Foo/XS.pm', "arch/auto/Foo/XS/XS.$Config{dlext}");
    check_archive("$home/$PURE", $pure, 'lib/Foo/Bar.pm');
};

# Reports the module and its extension library as loaded: the sum from C,
# the library's path and digest, and the private directory.
my $XS_PROBE = <<'PERL';
use Foo::XS;
use Digest::SHA qw(sha1_hex);
my ($i) = grep { $DynaLoader::dl_modules[$_] eq 'Foo::XS' } 0 .. $#DynaLoader::dl_modules;
my $library = $DynaLoader::dl_shared_objects[$i];
open my $fh, '<:raw', $library or die "$library: $!";
print "sum=", Foo::XS::add(2, 40), "\n", "module=$INC{'Foo/XS.pm'}\n", "library=$library\n",
      "sha1=", sha1_hex(do { local $/; <$fh> }), "\n", "temp=$ENV{TUK_TEMP}\n";
PERL

sub report { return { map { /\A(\w+)=(.*)\z/ ? ($1 => $2) : () } split /\n/, $_[0]{out} // '' } }

# The library was written from the archive into the private directory.
sub check_xs_report {
    my ($r, $what) = @_;
    is($r->{status}, 0, "$what: runs") or diag($r->{err});
    my $report = report($r);
    is($report->{sum}, 42, "$what: the XS routine works");
    my $temp = $report->{temp} // '';
    like($report->{temp}, qr{\A\Q$tmpdir\E/tuk-}, "$what: the private directory is below TUK_TMPDIR");
    like($_, qr{\A\Q$temp\E/}, "$what: served into the private directory: $_") for grep { defined } @$report{qw(module library)};
    is($report->{sha1}, sha1_hex(scalar read_zip("$home/$XS")->contents("arch/auto/Foo/XS/XS.$Config{dlext}")),
       "$what: the library is the archive's");
}

subtest 'tukl -A: modules from the built archive' => sub {
    my $bar = spit("$scratch/bar.pl", <<'PERL');
use Foo::Bar;
print Foo::Bar::greeting(), "\n", "$INC{'Foo/Bar.pm'}\n";
PERL
    my $r = run_tukl(["-A$home/$PURE", $bar], tmpdir => $tmpdir);
    is($r->{status}, 0, 'runs') or diag($r->{err});
    like($r->{out}, qr{\Ahello from Foo::Bar\n\Q$tmpdir\E/tuk-[^\n]+\n}, 'Foo::Bar, served into the private directory');

    $r = run_tukl([$bar], tmpdir => $tmpdir);
    like($r->{err}, qr{^Can't locate Foo/Bar\.pm}m, 'without -A there is no Foo::Bar');

    my $probe = spit("$scratch/xs.pl", $XS_PROBE);
    check_xs_report(run_tukl(["-A$home/$XS", $probe], tmpdir => $tmpdir), 'tukl -A');
};

subtest "use TUK 'Foo-XS-...tuk' under the system perl" => sub {
    my $script = spit("$scratch/use-tuk.pl", "use TUK '$home/$XS';\n$XS_PROBE");
    my $r = run_program([ $^X, '-I' . source_dir() . '/runtime', $script ],
                        env => { TUK_TMPDIR => $tmpdir, TUK_TEMP => undef, TUK_CLEAN => undef });
    check_xs_report($r, 'use TUK');
};

done_testing;
