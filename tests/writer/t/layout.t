#!/usr/bin/perl
# What the packed file writer writes: the loader alone with a 46-byte
# archive, the source archive as a zip whose offsets count from the start
# of the file (Archive::Zip and unzip read it in place), the archive length,
# the cache name (-T, cut to 40, or the digest), the output's directory,
# and the failures that stop it, which leave no output behind.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use Digest::SHA qw(sha1_hex);
use List::Util qw(sum0);
use TukTest qw(bin scratch_dir slurp spit run_program);
use PackFixture qw(write_zip);
use WriterTest qw(tukl_path run_tukl packed_layout record_names);

plan skip_all => 'build/bin/tukl is not built' unless -x tukl_path();

my $scratch = scratch_dir();
my $n = 0;
sub fresh { my $d = "$scratch/t" . ++$n; mkdir $d or die "$d: $!"; return $d }

my $launcher = slurp(bin('tuk-launcher'));
my $tukl_loader = packed_layout(tukl_path())->{loader};

my @members = ('lib/' => '', 'script/' => '',
               'MANIFEST' => "MANIFEST\nMETA.yml\nscript/main.pl",
               'META.yml' => "name: app\ntuk:\n  clean: 0\n",
               'lib/Greeting.pm' => "package Greeting; sub hello { 'hi' } 1;\n",
               'script/main.pl' => "print 'main', \"\\n\";\n" x 200);

# Size, archive length and loader length agree, and the digest of
# everything before the trailer is the cache name unless one was given.
sub check_trailer {
    my ($path, $loader, $what) = @_;
    my $layout = packed_layout($path);
    is $layout->{size} - 12 - $layout->{archive_length}, length $loader,
        "$what: archive start = size - 12 - archive length = the loader's length";
    ok $layout->{loader} eq $loader, "$what: the loader's bytes";
    return $layout;
}

subtest 'no source archive and no bundle: the loader and a 46-byte archive' => sub {
    my $dir = fresh();
    my $r = run_tukl(["-O$dir/bare"], program => bin('tuk-launcher'), tmpdir => $dir);
    is $r->{status}, 0, 'written' or diag $r->{err};
    my $layout = check_trailer("$dir/bare", $launcher, 'a program without archive');
    is $layout->{archive_length}, 46, 'archive length 46: cache name field and "CACHE"';
    is $layout->{size}, length($launcher) + 58, 'the trailer follows the loader';
    is_deeply $layout->{records}, [], 'no FILE records';
    is $layout->{zip_start}, undef, 'no zip';
    is $layout->{cache_name}, sha1_hex($launcher), 'the cache name is the digest of the loader';
    is((stat "$dir/bare")[2] & 0777, 0755, 'mode 0755');
};

subtest 'the source archive becomes the zip, its offsets absolute' => sub {
    my $dir = fresh();
    write_zip("$dir/app.tuk", @members);
    for my $case (['without records', []], ['after the FILE records', ['-B']]) {
        my ($what, $bundle) = @$case;
        my $out = "$dir/app-" . scalar(@$bundle);
        my $r = run_tukl(['-q', @$bundle, "-O$out", "$dir/app.tuk"], tmpdir => $dir);
        is $r->{status}, 0, "$what: written" or diag $r->{err};
        is $r->{out}, '', "$what: -q: no messages";
        my $layout = check_trailer($out, $tukl_loader, $what);
        my $records = sum0(map { 12 + length($_->[0]) + length($_->[1]) } @{ $layout->{records} });
        is $layout->{zip_start}, $layout->{start} + $records, "$what: the zip starts where the records end";

        my $zip = Archive::Zip->new;
        is $zip->read($out), AZ_OK, "$what: Archive::Zip reads the zip in place";
        is_deeply [ map { ($_->fileName => $_->isDirectory ? "" : scalar $_->contents) } $zip->members ], \@members,
            "$what: every member copied, in order";
        my $bytes = slurp($out);
        my $end = rindex($bytes, "PK\005\006");
        my $cd_offset = unpack('x16 V', substr($bytes, $end, 22));
        is substr($bytes, $cd_offset, 4), "PK\001\002", "$what: the central directory offset counts from the file start";
        is $end, length($bytes) - 58 - 22, "$what: the end record, without comment, just before the trailer";
        my $unzip = run_program([ 'unzip', '-t', $out ]);
        is $unzip->{status}, 0, "$what: unzip -t finds no error" or diag $unzip->{out};
        unlike $unzip->{out} . $unzip->{err}, qr/extra bytes|offset/i, "$what: and no offsets to adjust";
    }
};

subtest 'the cache name: -T cut to 40 characters, or the digest' => sub {
    my $dir = fresh();
    my $long = join '', 'a' .. 'z', 'A' .. 'S';
    for my $case ([ "-T$long", substr($long, 0, 40) ], [ '-Tmy-name', 'my-name' ],
                  [ '-T0', undef ], [ '-T', undef ], [ undef, undef ]) {
        my ($option, $want) = @$case;
        my $what = defined $option ? $option : 'no -T';
        my $out = "$dir/named-" . ++$n;
        my $r = run_tukl([ '-q', defined $option ? $option : (), "-O$out" ], tmpdir => $dir);
        is $r->{status}, 0, "$what: written" or diag $r->{err};
        my $bytes = slurp($out);
        $want = sha1_hex(substr($bytes, 0, -58)) unless defined $want;
        is packed_layout($out)->{cache_name}, $want, "$what: cache name $want";
    }
};

subtest 'a missing output directory is made, with its parents' => sub {
    my $dir = fresh();
    my $r = run_tukl(['-q', "-O$dir/a/b/out"], tmpdir => $dir);
    is $r->{status}, 0, 'written' or diag $r->{err};
    ok -f "$dir/a/b/out", 'in the new directory';
};

subtest 'a source archive that cannot be used stops the writer before it writes' => sub {
    my $dir = fresh();
    my $zip = slurp(write_zip("$dir/good.tuk", @members));
    spit("$dir/prefixed.tuk", "#!/bin/sh\nexit 0\n" . $zip);
    spit("$dir/text.tuk", "not a zip at all\n" x 20);
    my $readable = Archive::Zip->new;
    is $readable->read("$dir/prefixed.tuk"), AZ_OK, 'the zip library reads the zip with data in front';
    for my $case (['missing.tuk', qr/\ACannot find '\Q$dir\E\/missing.tuk': No such file or directory/],
                  ['text.tuk',    qr/^Read '\Q$dir\E\/text.tuk' error: /m],
                  ['prefixed.tuk', qr/^\Q$dir\E\/prefixed.tuk is not a TUK file at /m]) {
        my ($source, $message) = @$case;
        my $r = run_tukl(['-q', '-B', "-O$dir/out", "$dir/$source"], tmpdir => $dir);
        isnt $r->{status}, 0, "$source: fails";
        like $r->{err}, $message, "$source: says why";
        ok !-e "$dir/out", "$source: nothing written";
    }
};

subtest 'a failure while writing leaves the output as it was' => sub {
    my $dir = fresh();
    write_zip("$dir/long.tuk", 'META.yml' => "tuk:\n  clean: a-value-too-long-for-the-slot\n");
    spit("$dir/out", 'the old output');
    my $r = run_tukl(['-q', "-O$dir/out", "$dir/long.tuk"], tmpdir => $dir);
    isnt $r->{status}, 0, 'fails';
    like $r->{err}, qr/does not fit/, 'says why';
    is slurp("$dir/out"), 'the old output', 'the old output is untouched';
    opendir my $dh, $dir or die "$dir: $!";
    is_deeply [ grep { /\Aout\./ } readdir $dh ], [], 'no partial file left';
};

subtest 'an output that is a symbolic link is written through it' => sub {
    my $dir = fresh();
    spit("$dir/target", 'old');
    symlink("$dir/target", "$dir/link") or die "symlink: $!";
    my $r = run_tukl(['-q', "-O$dir/link"], tmpdir => $dir);
    is $r->{status}, 0, 'written' or diag $r->{err};
    ok -l "$dir/link", 'the link stays';
    is packed_layout("$dir/target")->{archive_length}, 46, 'its target is the packed file';
};

subtest 'the output may replace the source archive or the running program' => sub {
    my $dir = fresh();
    write_zip("$dir/app.tuk", @members);
    my $r = run_tukl(['-q', "-O$dir/app.tuk", "$dir/app.tuk"], tmpdir => $dir);
    is $r->{status}, 0, 'the source archive as output' or diag $r->{err};
    my $zip = Archive::Zip->new;
    is $zip->read("$dir/app.tuk"), AZ_OK, 'now a packed file holding the whole archive';
    is scalar $zip->contents('lib/Greeting.pm'), { @members }->{'lib/Greeting.pm'}, 'with its members intact';

    spit("$dir/mytukl", slurp(tukl_path()));
    chmod 0755, "$dir/mytukl";
    $r = run_tukl(['-q', '-B', "-O$dir/mytukl"], program => "$dir/mytukl", tmpdir => $dir);
    is $r->{status}, 0, 'the running program as output' or diag $r->{err};
    spit("$dir/hi.pl", qq{print "hi \@ARGV\n";\n});
    $r = run_tukl(["$dir/hi.pl", 'there'], program => "$dir/mytukl", tmpdir => $dir);
    is $r->{out}, "hi there\n", 'and runs scripts' or diag $r->{err};
};

done_testing;
